/*
 * Checks JsonValue building and compact printing: object keys sorted by unsigned bytes, repeated
 * keys replaced, and scalars printed in a fixed form. The tests also cover the tree builders for
 * genesis, transactions and mempool replies. For records, the dumped tree must match the length of
 * the direct writer's output.
 */
#include "core/json/json_value.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/consensus/genesis.hpp"
#include "core/json/json_writer.hpp"

namespace zuv {
namespace {

// Records a failure if the result is an error but still returns an empty string, so the calling
// expectation can run.
std::string printed(const Result<JsonValue>& v) {
  EXPECT_TRUE(v.has_value());
  return v ? v->dump() : std::string();
}

// Fills every transaction field with short distinct values. value_balance sits at the int64
// minimum, and the spend signatures are out of order, so the output shows that array order is kept
// while keys are sorted.
Transaction sample(Operation op) {
  Transaction t;
  t.network = "net";
  t.operation = std::move(op);
  t.fee = 2;
  t.salt = "sa";
  t.bundle.effects.anchor = "an";
  t.bundle.effects.value_balance = std::numeric_limits<std::int64_t>::min();
  t.bundle.effects.actions.push_back({"n", "r", "c", "e", "x\n", "o", "v"});
  t.bundle.proof = "pf";
  t.bundle.binding_signature = "bs";
  t.bundle.spend_signatures = {"s2", "s1"};
  t.transparent_signature = "";
  return t;
}

TEST(JsonValue, GenesisPrintsWithSortedKeys) {
  const std::string text = printed(block_to_json_value(genesis_block()));
  EXPECT_EQ(text,
            R"({"difficulty":1,"height":0,"miner":"","network":"zuv-shielded-devnet-2","nonce":0,)"
            R"("parent":"0000000000000000000000000000000000000000000000000000000000000000","reward":0,)"
            R"("timestamp":1793210400,"transactions":[],"version":2})");
  EXPECT_EQ(text.size(), 222u);
}

TEST(JsonValue, TransactionsPrintEveryRecordInKeyOrder) {
  const std::string bundle =
      R"({"binding_signature":"bs","effects":{"actions":[{"ciphertext":"x\n","commitment":"c","epk":"e",)"
      R"("nullifier":"n","outgoing_ciphertext":"o","rk":"r","value_commitment":"v"}],"anchor":"an",)"
      R"("value_balance":-9223372036854775808},"proof":"pf","spend_signatures":["s2","s1"]})";
  struct Case {
    Operation op;
    std::string want_op;
  };
  const Case cases[] = {
      {Operation::Shield{"pk", 7, 18446744073709551615ULL},
       R"({"amount":18446744073709551615,"nonce":7,"public_key":"pk","type":"shield"})"},
      {Operation::Private{}, R"({"type":"private"})"},
      {Operation::Unshield{"to", 5}, R"({"amount":5,"recipient":"to","type":"unshield"})"},
  };
  for (const auto& c : cases) {
    const Transaction t = sample(c.op);
    EXPECT_EQ(printed(operation_to_json_value(c.op)), c.want_op);
    const std::string text = printed(transaction_to_json_value(t));
    EXPECT_EQ(text, R"({"bundle":)" + bundle + R"(,"fee":2,"network":"net","operation":)" + c.want_op +
                        R"(,"salt":"sa","transparent_signature":""})");
    // transaction_json writes directly rather than through a JsonValue tree. Equal lengths show
    // that both paths give the same amount of text.
    EXPECT_EQ(text.size(), transaction_json(t).size());
  }

  Block b = genesis_block();
  b.transactions = {sample(Operation::Private{}), sample(Operation::Unshield{"to", 5})};
  EXPECT_EQ(printed(block_to_json_value(b)).size(), block_json(b).size());

  const auto pool = mempool_json_reply(b.transactions);
  EXPECT_EQ(printed(pool), "[" + printed(transaction_to_json_value(b.transactions[0])) + "," +
                               printed(transaction_to_json_value(b.transactions[1])) + "]");
  // An empty transaction list prints as an empty array, not null.
  EXPECT_EQ(printed(mempool_json_reply({})), "[]");
}

// "Z" (0x5A) sorts before lowercase letters, and "é" (first byte 0xC3) sorts last because bytes
// compare as unsigned. The second set of "a" replaces the first value.
TEST(JsonValue, KeysSortByUnsignedBytesAndReplace) {
  JsonValue v = JsonValue::object();
  v.set("b", 1).set("ab", 2).set("a", 3).set("\xc3\xa9", 4).set("Z", 5).set("a", "again");
  EXPECT_EQ(v.dump(), "{\"Z\":5,\"a\":\"again\",\"ab\":2,\"b\":1,\"\xc3\xa9\":4}");
  ASSERT_NE(v.find("ab"), nullptr);
  EXPECT_EQ(*v.find("ab")->as_u64(), 2u);
  EXPECT_EQ(v.find("missing"), nullptr);

  // set on a non-object turns the value into an object, and push on a string turns it into an
  // array. The earlier contents are dropped.
  JsonValue scalar = 5;
  scalar.set("x", 1);
  EXPECT_EQ(scalar.dump(), R"({"x":1})");
  JsonValue list = "text";
  list.push(2).push(-2);
  EXPECT_EQ(list.dump(), "[2,-2]");
  const JsonValue built = JsonValue::object().set("id", "ab").set("accepted", true);
  EXPECT_EQ(built.dump(), R"({"accepted":true,"id":"ab"})");
}

TEST(JsonValue, ScalarsPrintCompactly) {
  struct Case {
    JsonValue v;
    const char* want;
  };
  const Case cases[] = {
      {JsonValue(), "null"},
      {JsonValue(nullptr), "null"},
      {JsonValue(true), "true"},
      {JsonValue(false), "false"},
      {JsonValue(0), "0"},
      {JsonValue(-1), "-1"},
      {JsonValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {JsonValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {JsonValue(U128(1, 0)), "18446744073709551616"},
      {JsonValue(U128::max()), "340282366920938463463374607431768211455"},
      {JsonValue(0.5), "0.5"},
      {JsonValue(std::numeric_limits<double>::infinity()), "null"},
      {JsonValue("a/\"\x7f\x01"), "\"a/\\\"\x7f\\u0001\""},
      {JsonValue(std::string("x")), "\"x\""},
      {JsonValue::array(), "[]"},
      {JsonValue::object(), "{}"},
      {JsonValue(JsonValue::Array{1, "two", JsonValue::object().set("k", JsonValue::array().push(nullptr))}),
       R"([1,"two",{"k":[null]}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.dump(), c.want);

  // Non-negative signed values and small 128-bit values are the same number as an unsigned one.
  EXPECT_EQ(JsonValue(5), JsonValue(5u));
  EXPECT_EQ(JsonValue(U128(7)), JsonValue(7u));
  EXPECT_EQ(JsonValue(-3).kind(), JsonValue::Kind::Number);
}

}  // namespace
}  // namespace zuv
