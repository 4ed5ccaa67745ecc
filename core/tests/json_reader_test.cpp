/*
 * Checks how JsonTextReader reads, skips and describes JSON, by comparing exact rendered outcomes.
 * Most tests are tables whose cases run through a small helper. The helper returns "ok <value>" or
 * the full error text with its line and column, so each expectation fixes both the message and the
 * position. The tests cover typed field reads (text, u32, u64, i64), string escapes and UTF-8
 * checks under both JsonSource kinds, and position counting. They also cover how refused strings
 * and numbers are described, the 127-level nesting budget, skip_value, and hiding string contents
 * from messages.
 */
#include "core/json/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv {
namespace {

// Chooses which typed read read_field performs. Each typed read applies its own range and type
// rules to the same document.
enum class Field { text, u32, u64, i64 };

// Reads one field as a whole document and renders the outcome: "ok <value>"
// or the error text with its position.
std::string read_field(Field field, std::string_view document) {
  JsonTextReader reader(document);
  std::string value;
  JsonStatus status;
  // Each case returns the error text as soon as its read fails, so a failed read never reaches
  // expect_end. On success the value is kept as text so every kind compares as a string.
  switch (field) {
    case Field::text: {
      auto r = reader.read_text_field();
      if (!r) return r.error().text();
      value = *r;
      break;
    }
    case Field::u32: {
      auto r = reader.read_unsigned32_field();
      if (!r) return r.error().text();
      // std::to_string makes the unsigned and signed results comparable as text, for example "ok
      // 4294967295".
      value = std::to_string(*r);
      break;
    }
    case Field::u64: {
      auto r = reader.read_unsigned64_field();
      if (!r) return r.error().text();
      value = std::to_string(*r);
      break;
    }
    case Field::i64: {
      auto r = reader.read_signed64_field();
      if (!r) return r.error().text();
      value = std::to_string(*r);
      break;
    }
  }
  // expect_end runs only after a successful read, so content after a valid value gives "trailing
  // characters" rather than a type error. For example, "12x" read as u64 is refused at column 3,
  // the byte after the number.
  if (auto end = reader.expect_end(); !end) return end.error().text();
  return "ok " + value;
}

// One table row. `why` labels the failure output; `expected` is either "ok <value>" or the error
// text with its position.
struct FieldCase {
  const char* why;
  Field field;
  std::string document;
  std::string expected;
};

// Columns count bytes. Scalars are refused after they are read, while containers are refused at
// the byte before their opening bracket. So "null" for u32 fails at column 4, " [1]" at column 1
// and "{}" at column 0. An integer past u64, or below i64, is classed as floating point, as in
// `18446744073709552000.0`. "-0" also counts as a float, while "+2" and a leading byte-order mark
// are not values.
TEST(JsonReaderTest, FieldValuesMessagesAndPositions) {
  const std::vector<FieldCase> cases = {
      {"empty document", Field::u32, "", "EOF while parsing a value at line 1 column 0"},
      {"only white space", Field::u32, "   ", "EOF while parsing a value at line 1 column 3"},
      {"largest u32", Field::u32, "4294967295", "ok 4294967295"},
      {"u32 plus one", Field::u32, "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"negative for u32", Field::u32, "-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"fraction for u32", Field::u32, "2.5", "invalid type: floating point `2.5`, expected u32 at line 1 column 3"},
      {"null for u32", Field::u32, "null", "invalid type: null, expected u32 at line 1 column 4"},
      {"true for u32", Field::u32, "true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {"false for u32", Field::u32, " false", "invalid type: boolean `false`, expected u32 at line 1 column 6"},
      {"string of digits", Field::u32, "\"2\"", "invalid type: string \"2\", expected u32 at line 1 column 3"},
      {"plus sign", Field::u32, "+2", "expected value at line 1 column 1"},
      {"broken null", Field::u32, "nul", "expected ident at line 1 column 3"},
      {"broken true", Field::u32, "trux", "expected ident at line 1 column 4"},
      {"leading zero", Field::u32, "01", "invalid number at line 1 column 2"},
      {"array for u32", Field::u32, " [1]", "invalid type: sequence, expected u32 at line 1 column 1"},
      {"object for u32", Field::u32, "{}", "invalid type: map, expected u32 at line 1 column 0"},
      {"largest u64", Field::u64, "18446744073709551615", "ok 18446744073709551615"},
      {"u64 plus one is a float", Field::u64, "18446744073709551616",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
      {"whole exponent", Field::u64, "1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
      {"whole fraction", Field::u64, "1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
      {"minus zero", Field::u64, "-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"overflow", Field::u64, "1e400", "number out of range at line 1 column 5"},
      {"negative overflow", Field::u64, "-123.5e999", "number out of range at line 1 column 10"},
      {"underflow is zero", Field::u64, "1e-400", "invalid type: floating point `0.0`, expected u64 at line 1 column 6"},
      {"tiny fraction underflow", Field::u64, "0.000001e-400",
       "invalid type: floating point `0.0`, expected u64 at line 1 column 13"},
      {"minus alone", Field::u64, "-", "EOF while parsing a value at line 1 column 1"},
      {"minus letter", Field::u64, "-a", "invalid number at line 1 column 2"},
      {"point without digits", Field::u64, "1.x", "invalid number at line 1 column 3"},
      {"point at end", Field::u64, "1.", "EOF while parsing a value at line 1 column 2"},
      {"exponent without digits", Field::u64, "1e+]", "invalid number at line 1 column 4"},
      {"number then junk", Field::u64, "12x", "trailing characters at line 1 column 3"},
      {"smallest i64", Field::i64, "-9223372036854775808", "ok -9223372036854775808"},
      {"largest i64", Field::i64, "9223372036854775807", "ok 9223372036854775807"},
      {"i64 plus one", Field::i64, "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"below i64 is a float", Field::i64, "-9223372036854775809",
       "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 20"},
      {"number for text", Field::text, "5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"object for text", Field::text, "\n  {\"a\":1}", "invalid type: map, expected a string at line 2 column 2"},
      {"byte-order mark", Field::text, "\xEF\xBB\xBF\"a\"", "expected value at line 1 column 1"},
      {"text", Field::text, " \"abc\" \r\n\t", "ok abc"},
      {"text then second value", Field::text, "\"a\" \"b\"", "trailing characters at line 1 column 5"},
  };
  // EXPECT rather than ASSERT lets one run report every mismatching row, each tagged with its
  // `why`.
  for (const auto& c : cases) {
    EXPECT_EQ(read_field(c.field, c.document), c.expected) << c.why;
  }
}

// `fails` decides how `expected` is read: as the decoded text on success, or as the error text on
// failure.
struct StringCase {
  const char* why;
  std::string document;
  std::string expected;  // decoded text, or the error text
  bool fails;
};

TEST(JsonReaderTest, StringsDecodeEscapesAndCheckUtf8) {
  const std::vector<StringCase> cases = {
      {"escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t", false},
      {"escaped tab", R"("a\tb")", "a\tb", false},
      {"u escape of either case", R"("\u00e9\u00C9")", "\xC3\xA9\xC3\x89", false},
      {"surrogate pair", R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80", false},
      {"escaped NUL kept", R"("a\u0000b")", std::string("a\0b", 3), false},
      {"raw UTF-8", "\"\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF\"", "\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF", false},
      {"raw 0x7F", "\"\x7F\"", "\x7F", false},
      {"raw tab", "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3", true},
      {"raw NUL", std::string("\"a\0\"", 4),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3", true},
      {"lone trailing surrogate", R"("\uDE00")", "lone leading surrogate in hex escape at line 1 column 7", true},
      {"leading surrogate then letter", R"("\uD83Dx")", "unexpected end of hex escape at line 1 column 8", true},
      {"leading surrogate then other escape", R"("\uD83D\n")", "unexpected end of hex escape at line 1 column 9",
       true},
      {"leading surrogate then non-surrogate", R"("\uD83D\u0041")",
       "lone leading surrogate in hex escape at line 1 column 13", true},
      {"unknown escape", R"("\x")", "invalid escape at line 1 column 3", true},
      {"bad hex digit", R"("\u12g4")", "invalid escape at line 1 column 6", true},
      {"end inside escape", R"("\u12)", "EOF while parsing a string at line 1 column 5", true},
      {"unterminated", R"("abc)", "EOF while parsing a string at line 1 column 4", true},
      {"byte 0xFF", "\"a\xFF\"", "invalid unicode code point at line 1 column 3", true},
      {"overlong two bytes", "\"\xC0\x80\"", "invalid unicode code point at line 1 column 2", true},
      {"overlong three bytes", "\"\xE0\x80\x80\"", "invalid unicode code point at line 1 column 3", true},
      {"encoded surrogate", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 3", true},
      {"above U+10FFFF", "\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3", true},
      {"cut sequence", "\"\xE2\x82\"", "invalid unicode code point at line 1 column 4", true},
      {"stray continuation", "\"\x80\"", "invalid unicode code point at line 1 column 2", true},
  };
  for (const auto& c : cases) {
    // Both sources must give the same value or the same error for every case.
    for (JsonSource source : {JsonSource::bytes, JsonSource::text}) {
      JsonTextReader reader(c.document, source);
      auto r = reader.read_text_field();
      if (c.fails) {
        ASSERT_FALSE(r.has_value()) << c.why;
        EXPECT_EQ(r.error().text(), c.expected) << c.why;
        EXPECT_EQ(r.error().kind, JsonErrorKind::json_text) << c.why;
      } else {
        // gtest evaluates the streamed message only when the assertion fails, so r.error() is
        // called only when r holds no value.
        ASSERT_TRUE(r.has_value()) << c.why << ": " << r.error().text();
        EXPECT_EQ(*r, c.expected) << c.why;
        // A passing string must also leave the reader at the end, which shows the closing quote
        // was consumed.
        EXPECT_TRUE(reader.expect_end().has_value()) << c.why;
      }
    }
  }
}

// Only line feeds start a new line; a carriage return counts as one byte of its line. In " \r\n
// \rx", the second line's " \r" puts x at column 3. A two-byte character counts as two columns:
// `"é"` spans four bytes, so its type error reports column 4 before the trailing x is looked at.
TEST(JsonReaderTest, PositionsCountLineFeedsAndBytes) {
  struct Case {
    const char* why;
    std::string document;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"first byte of the seventh line", "\n\n\n\n\n\nx", "expected value at line 7 column 1"},
      {"carriage return counts in its line", " \r\n \rx", "expected value at line 2 column 3"},
      {"two-byte character counts two", "\"\xC3\xA9\" x", "invalid type: string \"\xC3\xA9\", expected u64 at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_field(Field::u64, c.document), c.expected) << c.why;
  }
}

TEST(JsonReaderTest, DescribesStringsWithEscapes) {
  JsonTextReader reader(R"("q\"b\\t\tr\rn\nc\u0001d\u007f")");
  const auto e = reader.refuse_wrong_kind("u64");
  EXPECT_EQ(e.message, R"(invalid type: string "q\"b\\t\tr\rn\nc\u{1}d\u{7f}", expected u64)");
  EXPECT_EQ(e.kind, JsonErrorKind::record_rule);
}

// Opens 127 levels one bracket at a time, then expects the 128th open to be refused. The 200-byte
// document leaves spare brackets, so the refusal is not an end-of-input error.
TEST(JsonReaderTest, NestingBudgetAllowsOneHundredTwentySevenLevels) {
  const std::string document(200, '[');
  JsonTextReader reader(document);
  for (int level = 1; level <= 127; ++level) {
    ASSERT_EQ(reader.skip_white_space(), '[');
    // open_nesting is called before take, so each level is counted while its bracket is still
    // next. This is why the refusal points at column 128.
    ASSERT_TRUE(reader.open_nesting().has_value()) << level;
    reader.take();
  }
  auto refused = reader.open_nesting();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "recursion limit exceeded at line 1 column 128");
  // The budget behaves as a counter rather than a sticky failure: closing one level lets the next
  // open succeed.
  reader.close_nesting();
  EXPECT_TRUE(reader.open_nesting().has_value());
}

// describe_number prints floats in a short form that keeps a ".0" on whole values. So 25E-1
// becomes `2.5`, -0 becomes `-0.0`, and 1e300 keeps its exponent. Integers below i64's minimum
// fall to floating point.
TEST(JsonReaderTest, NumbersAreClassified) {
  struct Case {
    std::string text;
    JsonNumberClass number_class;
    std::string described;
  };
  const std::vector<Case> cases = {
      {"0", JsonNumberClass::unsigned_integer, "integer `0`"},
      {"-1", JsonNumberClass::negative_integer, "integer `-1`"},
      {"-9223372036854775808", JsonNumberClass::negative_integer, "integer `-9223372036854775808`"},
      {"-9223372036854775809", JsonNumberClass::floating_point, "floating point `-9223372036854776000.0`"},
      {"-0", JsonNumberClass::floating_point, "floating point `-0.0`"},
      {"1.5", JsonNumberClass::floating_point, "floating point `1.5`"},
      {"25E-1", JsonNumberClass::floating_point, "floating point `2.5`"},
      {"1e300", JsonNumberClass::floating_point, "floating point `1e300`"},
      {"-1.25e-10", JsonNumberClass::floating_point, "floating point `-1.25e-10`"},
      {"0.00012", JsonNumberClass::floating_point, "floating point `0.00012`"},
      {"123.456", JsonNumberClass::floating_point, "floating point `123.456`"},
  };
  for (const auto& c : cases) {
    JsonTextReader reader(c.text);
    auto n = reader.read_json_number();
    ASSERT_TRUE(n.has_value()) << c.text;
    EXPECT_EQ(n->number_class, c.number_class) << c.text;
    EXPECT_EQ(describe_number(*n), c.described) << c.text;
    // at_end confirms that read_json_number consumed the whole text, exponent included.
    EXPECT_TRUE(reader.at_end()) << c.text;
  }
}

}  // namespace
}  // namespace zuv

namespace zuv {
namespace {

// Skips one value of `document` and renders the outcome: "ok <offset after
// the value>" or the error text with its position.
std::string skip(std::string_view document) {
  // position() after skip_value is the byte offset just past the value. White space or commas that
  // follow are not consumed.
  JsonTextReader reader(document);
  auto skipped = reader.skip_value();
  if (!skipped) return skipped.error().text();
  // For the nested case the object occupies offsets 1 to 49, so the result is "ok 50" and the
  // trailing " ," is left unread.
  return "ok " + std::to_string(reader.position());
}

// Skipping still validates the value: syntax, escapes, control characters and UTF-8 inside strings
// are checked as they are when reading. For an unclosed container, the error position is the end
// of input (column 7 for `{"a": 1`).
TEST(JsonReaderTest, SkipValuePassesOverWholeValuesAndRefusesBrokenOnes) {
  struct Case {
    const char* why;
    std::string document;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nested containers stop after their close", R"( {"a": [1, -2.5e3, "x\n", {"b": null}], "c": true} ,)", "ok 50"},
      {"empty containers", "[{}, []]", "ok 8"},
      {"words", "false", "ok 5"},
      {"misspelt word", "nul", "expected ident at line 1 column 3"},
      {"unclosed object", R"({"a": 1)", "EOF while parsing an object at line 1 column 7"},
      {"unclosed list", "[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"missing comma", R"({"a": 1 "b": 2})", "expected `,` or `}` at line 1 column 9"},
      {"trailing comma in a list", "[1,]", "trailing comma at line 1 column 4"},
      {"key that is not a string", "{1: 2}", "key must be a string at line 1 column 2"},
      {"missing colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"bad escape inside a key", R"({"\q": 1})", "invalid escape at line 1 column 4"},
      {"control character in a string", "\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"invalid UTF-8 in a string", "[\"\xff\"]", "invalid unicode code point at line 1 column 3"},
      {"nothing", " ", "EOF while parsing a value at line 1 column 1"},
      {"not a value", "}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(skip(c.document), c.expected) << c.why;

  // The nesting budget holds for skipped values as for read ones.
  EXPECT_EQ(skip(std::string(127, '[') + std::string(127, ']')), "ok 254");
  // The 128th '[' is refused at column 128, the same budget and position as open_nesting gives
  // when reading.
  EXPECT_EQ(skip(std::string(128, '[') + std::string(128, ']')), "recursion limit exceeded at line 1 column 128");
}

// After hide_string_values a refusal names only the kind "string", without its text. Compare
// `string "2"` in the field table. `message` is compared rather than text(), so no position suffix
// is included.
TEST(JsonReaderTest, HiddenStringValuesAreDescribedWithoutTheirText) {
  JsonTextReader reader(R"("correct horse battery")");
  reader.hide_string_values();
  auto refused = reader.read_unsigned32_field();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "invalid type: string, expected u32");
}

}  // namespace
}  // namespace zuv
