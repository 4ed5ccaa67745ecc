/*
 * Checks that read_json_value parses a whole document into a JsonValue tree. Dumping the tree
 * prints it compactly with object keys sorted, keeps u64 and i64 extremes exact, and lets a
 * repeated key's last value win. Refusals carry the same messages as the text reader, and are
 * compared here without their position suffix.
 */
#include "core/json/record_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zuv {
namespace {

TEST(JsonValueDocument, ReadsAnyDocumentIntoSortedValues) {
  struct Case {
    std::string in, printed;
  };
  const Case cases[] = {
      {R"({"id":"ab","accepted":true})", R"({"accepted":true,"id":"ab"})"},
      {" [1, -2, null, false, \"x\\n\", {}, []] ", R"([1,-2,null,false,"x\n",{},[]])"},
      {R"({"b":{"d":1,"c":[18446744073709551615]},"a":-9223372036854775808})",
       R"({"a":-9223372036854775808,"b":{"c":[18446744073709551615],"d":1}})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
  };
  for (const auto& c : cases) {
    const auto v = read_json_value(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().text();
    EXPECT_EQ(v->dump(), c.printed);
  }
  // A fractional number becomes a double, reachable through as_array and as_double, rather than an
  // integer kind.
  const auto f = read_json_value("[2.5]");
  ASSERT_TRUE(f);
  ASSERT_NE(f->as_array()->at(0).as_double(), nullptr);
  EXPECT_EQ(*f->as_array()->at(0).as_double(), 2.5);
}

TEST(JsonValueDocument, RefusalsUseTheTextReadersMessages) {
  struct Case {
    std::string in, message;
  };
  // The 200-bracket document exceeds the nesting budget before it reaches the end of input.
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"[1,]", "trailing comma"},
      {R"({"a":1,})", "trailing comma"},
      {R"({"a" 1})", "expected `:`"},
      {"[1 2]", "expected `,` or `]`"},
      {R"({"a":1 "b":2})", "expected `,` or `}`"},
      {"{1:2}", "key must be a string"},
      {"[1", "EOF while parsing a list"},
      {R"({"a":1)", "EOF while parsing an object"},
      {"1 x", "trailing characters"},
      {"nul", "expected ident"},
      {"+1", "expected value"},
      {"\"\xff\"", "invalid unicode code point"},
      {std::string(200, '['), "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    const auto v = read_json_value(c.in);
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.error().message, c.message) << c.in;
  }
}

}  // namespace
}  // namespace zuv
