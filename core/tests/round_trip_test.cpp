// Records written by our writers and read back by the record readers come back
// equal, and write again to the same bytes, in both printed forms.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/consensus/genesis.hpp"
#include "core/json/json_value.hpp"
#include "core/json/json_writer.hpp"
#include "core/json/record_reader.hpp"

namespace zuv {
namespace {

// Every byte that is escaped, the neighbours that are not, and multi-byte UTF-8.
std::string awkward_text() {
  std::string s;
  // Bytes 0x00–0x1f are the control bytes that JSON text must escape.
  for (int b = 0; b < 0x20; ++b) s.push_back(static_cast<char>(b));
  // Adds quote, backslash, slash, space and 0x7f, then multi-byte sequences whose lead bytes
  // announce two, three and four bytes.
  s += "\"\\/ \x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  return s;
}

// Every unsigned field is set to its type's maximum, and the parent is text that is not hex, so
// the round trip is shown to keep values as they are.
Block extreme_block() {
  constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
  Block b;
  b.network = awkward_text();
  b.version = std::numeric_limits<std::uint32_t>::max();
  b.height = b.timestamp = b.difficulty = b.nonce = b.reward = u64max;
  b.parent = "ABC not hex";
  b.miner = awkward_text();
  // One transaction each for the smallest, zero and largest int64 value balance, so both the sign
  // and the full width must survive.
  for (std::int64_t balance : {std::numeric_limits<std::int64_t>::min(), std::int64_t{0},
                               std::numeric_limits<std::int64_t>::max()}) {
    Transaction t;
    t.network = "zuv-shielded-devnet-2";
    t.fee = u64max;
    t.salt = awkward_text();
    // An empty anchor and an empty second spend signature check that empty strings come back as
    // empty strings.
    t.bundle.effects.anchor = "";
    t.bundle.effects.value_balance = balance;
    t.bundle.effects.actions.push_back({awkward_text(), "rk", "cm", "epk", "ct", "oc", "cv"});
    t.bundle.proof = "pf";
    t.bundle.binding_signature = "bs";
    t.bundle.spend_signatures = {awkward_text(), ""};
    b.transactions.push_back(t);
  }
  // The three transactions carry three different operation variants: Shield with maximum amounts,
  // Private, and Unshield with a zero amount.
  b.transactions[0].operation = Operation::Shield{awkward_text(), u64max, u64max};
  b.transactions[0].transparent_signature = awkward_text();
  b.transactions[1].operation = Operation::Private{};
  b.transactions[2].operation = Operation::Unshield{awkward_text(), 0};
  return b;
}

TEST(RoundTrip, CompactAndSortedTextsReadBackToTheSameRecord) {
  for (const Block& block : {genesis_block(), extreme_block()}) {
    const std::string compact = block_json(block);
    const auto from_compact = read_record_json<Block>(compact);
    ASSERT_TRUE(from_compact.has_value()) << compact;
    EXPECT_EQ(*from_compact, block);
    EXPECT_EQ(block_json(*from_compact), compact);

    const auto value = block_to_json_value(block);
    ASSERT_TRUE(value.has_value());
    const std::string sorted = value->dump();
    // The sorted dump has the same byte count as the compact text, so the two differ only in key
    // order, with no added whitespace or different escaping.
    EXPECT_EQ(sorted.size(), compact.size());
    const auto from_sorted = read_record_json<Block>(sorted);
    ASSERT_TRUE(from_sorted.has_value()) << sorted;
    EXPECT_EQ(*from_sorted, block);
    EXPECT_EQ(block_json(*from_sorted), compact);
  }

  const Block b = extreme_block();
  // The mempool reply wraps the transaction list; reading its dump as a vector must give back the
  // same three transactions in order.
  const auto pool = mempool_json_reply(b.transactions);
  ASSERT_TRUE(pool.has_value());
  const auto read_pool = read_record_json<std::vector<Transaction>>(pool->dump());
  ASSERT_TRUE(read_pool.has_value());
  EXPECT_EQ(*read_pool, b.transactions);
}

}  // namespace
}  // namespace zuv
