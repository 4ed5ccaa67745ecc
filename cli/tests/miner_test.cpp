#include <gtest/gtest.h>

#include "cli/miner.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/genesis.hpp"

namespace zuv::cli {
namespace {

Block with_fees(std::initializer_list<std::uint64_t> fees) {
  Block b = genesis_block();
  for (auto f : fees) {
    Transaction tx;
    tx.fee = f;
    b.transactions.push_back(tx);
  }
  return b;
}

TEST(Miner, FeeSumsAndTheirOverflow) {
  EXPECT_EQ(sum_block_fees(with_fees({})).value(), 0u);
  EXPECT_EQ(sum_block_fees(with_fees({1000, 2500})).value(), 3500u);
  EXPECT_EQ(sum_block_fees(with_fees({UINT64_MAX - 1, 1})).value(), UINT64_MAX);
  const auto over = sum_block_fees(with_fees({UINT64_MAX, 1}));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "fee statistics overflow");
}

TEST(Miner, StatisticsLineForm) {
  EXPECT_EQ(mining_stats_line(12.345, 3, 1, 2994524298), "hashrate=12.35 accepted=3 rejected=1 accepted_reward_atoms=2994524298\n");
  EXPECT_EQ(mining_stats_line(0.0, 0, 0, 0), "hashrate=0.00 accepted=0 rejected=0 accepted_reward_atoms=0\n");
}

TEST(Miner, WorkersStartAtTheirIndexAndStopOnTheSharedFlag) {
  Block easy = genesis_block();
  easy.difficulty = 1;  // every nonce meets difficulty 1
  const auto t0 = std::chrono::steady_clock::now();

  std::atomic<bool> found{false};
  std::atomic<std::uint64_t> hashes{0};
  const auto third = mine_worker(easy, 3, 4, t0, found, hashes, 100);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->nonce, 3u);
  EXPECT_TRUE(check_proof_of_work(*third));
  EXPECT_TRUE(found.load());
  EXPECT_EQ(hashes.load(), 1u);

  // Another worker's find ends this one before it hashes.
  EXPECT_FALSE(mine_worker(easy, 0, 1, t0, found, hashes, 100).has_value());
  EXPECT_EQ(hashes.load(), 1u);

  // A stale round (30 s old) ends without hashing.
  std::atomic<bool> fresh{false};
  EXPECT_FALSE(mine_worker(easy, 0, 1, t0 - std::chrono::seconds(31), fresh, hashes, 100).has_value());
  EXPECT_EQ(hashes.load(), 1u);
}

TEST(Miner, RoundTakesTheLowestIndexedFindAndCountsEveryHash) {
  Block easy = genesis_block();
  easy.difficulty = 1;
  std::atomic<bool> found{false};
  std::atomic<std::uint64_t> hashes{0};
  const auto block = run_mining_workers(easy, 4, std::chrono::steady_clock::now(), found, hashes, 100);
  ASSERT_TRUE(block.has_value());
  EXPECT_LT(block->nonce, 4u);
  EXPECT_GE(hashes.load(), 1u);
  EXPECT_LE(hashes.load(), 4u);
}

TEST(Miner, NonceOverflowEndsTheWorker) {
  Block hard = genesis_block();
  hard.difficulty = 1'000'000;
  // Pick a start nonce near the top whose check fails, so the next step would overflow.
  hard.nonce = UINT64_MAX - 1;
  while (check_proof_of_work(hard)) --hard.nonce;
  std::atomic<bool> found{false};
  std::atomic<std::uint64_t> hashes{0};
  const auto r = mine_worker(hard, hard.nonce, 4, std::chrono::steady_clock::now(), found, hashes, 100);
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(hashes.load(), 1u);
}

}  // namespace
}  // namespace zuv::cli
