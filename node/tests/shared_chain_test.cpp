#include "node/shared_chain.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/consensus/block_id.hpp"
#include "core/consensus/genesis.hpp"
#include "core/consensus/transaction_id.hpp"
#include "core/json/json_writer.hpp"
#include "core/tests/consensus_fixture.hpp"

namespace zuv::node {
namespace {

using zuv::testing::empty_root_hex;
using zuv::testing::keypair;
using zuv::testing::mine_next;
using zuv::testing::pool_transaction;

std::size_t slice_json_bytes(std::span<const Block> blocks) {
  std::string text;
  write_block_slice_json(text, blocks);
  return text.size();
}

// Blocks 0..6, some carrying transactions.
std::vector<Block> sample_chain() {
  std::vector<Block> chain{genesis_block()};
  for (std::uint64_t h = 1; h <= 6; ++h) {
    std::vector<Transaction> txs;
    for (std::uint64_t i = 0; i < h % 3; ++i) txs.push_back(pool_transaction(empty_root_hex(), {}, {}, 0, 100 * h + i));
    chain.push_back(mine_next(chain, keypair(1).address, txs));
  }
  return chain;
}

// The running JSON length is what serialising the chain gives, however the
// chain was made; ids and transaction ids are the ones computed afresh.
TEST(SharedChain, RunningFactsEqualWhatTheBlocksGive) {
  const std::vector<Block> blocks = sample_chain();
  EXPECT_EQ(SharedChain().json_bytes(), slice_json_bytes({}));
  for (std::size_t n = 0; n <= blocks.size(); ++n) {
    SharedChain built = SharedChain::from_blocks({blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(n)});
    EXPECT_EQ(built.json_bytes(), slice_json_bytes(built)) << n;
    EXPECT_EQ(built, std::vector<Block>(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  SharedChain grown;
  for (const Block& b : blocks) {
    grown = grown.appended(b);
    EXPECT_EQ(grown.json_bytes(), slice_json_bytes(grown)) << grown.size();
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(grown.id(i), block_id(blocks[i]));
    EXPECT_EQ(grown.facts(i).json_bytes, block_json(blocks[i]).size());
    ASSERT_EQ(grown.facts(i).transaction_ids.size(), blocks[i].transactions.size());
    for (std::size_t t = 0; t < blocks[i].transactions.size(); ++t) {
      EXPECT_EQ(grown.facts(i).transaction_ids[t], transaction_id(blocks[i].transactions[t]));
      EXPECT_TRUE(grown.contains_transaction(transaction_id(blocks[i].transactions[t])));
    }
  }
  EXPECT_FALSE(grown.contains_transaction(transaction_id(pool_transaction(empty_root_hex(), {}, {}, 0, 7))));
}

// Appending shares the buffer and leaves the shorter chain as it was; a
// second chain grown from the same shorter one gets a buffer of its own.
TEST(SharedChain, AppendingSharesAndNeverChangesAnEarlierChain) {
  const std::vector<Block> blocks = sample_chain();
  const SharedChain base = SharedChain::from_blocks({blocks.begin(), blocks.begin() + 4});
  const SharedChain longer = base.appended(blocks[4]);
  EXPECT_EQ(longer.blocks().data(), base.blocks().data()) << "the same buffer";
  EXPECT_EQ(base.size(), 4u);
  EXPECT_EQ(longer.common_prefix(base), 4u);

  std::vector<Block> fork(blocks.begin(), blocks.begin() + 4);
  fork.push_back(mine_next(fork, keypair(2).address));
  const SharedChain other = base.appended(fork.back());
  EXPECT_NE(other.blocks().data(), base.blocks().data()) << "the buffer's next place was taken";
  EXPECT_EQ(other, fork);
  EXPECT_EQ(longer, std::vector<Block>(blocks.begin(), blocks.begin() + 5)) << "the first branch is untouched";
  EXPECT_EQ(base, std::vector<Block>(blocks.begin(), blocks.begin() + 4));
  EXPECT_EQ(other.common_prefix(longer), 4u);
  EXPECT_EQ(longer.common_prefix(other), 4u);
  EXPECT_EQ(other.json_bytes(), slice_json_bytes(fork));
  // Both branches grow on, each in its own buffer.
  const SharedChain next = other.appended(mine_next(fork, keypair(2).address));
  EXPECT_EQ(next.blocks().data(), other.blocks().data());
  EXPECT_EQ(SharedChain::from_blocks(blocks).common_prefix(SharedChain::from_blocks({genesis_block()})), 1u);
}

}  // namespace
}  // namespace zuv::node
