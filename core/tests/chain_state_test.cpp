/*
 * Exercises the retarget rule in expected_difficulty, the credit_account and
 * check_supply_conservation rules over a ChainState, and ChainState copying. Each test builds its
 * own state from nothing, so no test depends on another's order. The retarget table fixes the
 * expected arithmetic. The span over the last ten timestamps is clamped to between 270 and 4320
 * seconds. The last difficulty is then scaled by 1080 over that span, rounded down, and held
 * between 1 and 1,000,000.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/consensus/chain_state.hpp"
#include "core/tests/consensus_fixture.hpp"

namespace zuv {
namespace {

// A chain of h blocks whose last ten timestamps end with the given span.
std::vector<Block> timed_chain(std::uint64_t h, std::uint64_t last_difficulty, std::uint64_t span) {
  // Timestamps start at 1,000,000 and step 120 seconds, so an untouched window of ten blocks spans
  // 9 × 120 = 1080 seconds, the target span.
  std::vector<Block> chain(h);
  for (std::uint64_t i = 0; i < h; ++i) {
    chain[i].height = i;
    // A result of 77 would show that the rule read an earlier block than the last.
    chain[i].difficulty = 77;  // only the last block's difficulty may matter
    chain[i].timestamp = 1'000'000 + 120 * i;
  }
  chain.back().difficulty = last_difficulty;
  // Below ten blocks there is no window, so span is ignored and only the last difficulty changes.
  // With h = 10, first is block 0's 1,000,000, and span 540 puts the last block at 1,000,540.
  if (h >= 10) {
    const std::uint64_t first = chain[h - 10].timestamp;
    chain.back().timestamp = first + span;
  }
  return chain;
}

TEST(ExpectedDifficulty, RetargetTable) {
  struct Case {
    std::uint64_t height, difficulty, span, expected;
    const char* why;
  };
  const std::vector<Case> cases = {
      {1, 500, 0, 500, "height 1 keeps the parent's"},
      {9, 500, 0, 500, "height 9 keeps the parent's"},
      {11, 500, 1, 500, "height 11 is no retarget height"},
      {19, 500, 1, 500, "height 19 is no retarget height"},
      {10, 1000, 1080, 1000, "nine intervals of 120 seconds"},
      {10, 1000, 100, 4000, "a fast span counts as 270: times 4"},
      {10, 1000, 270, 4000, "span exactly 270"},
      {10, 1000, 540, 2000, "half the target span"},
      {10, 1000, 2160, 500, "twice the target span"},
      {10, 1000, 4320, 250, "span exactly 4320"},
      {10, 1001, 10000, 250, "a slow span counts as 4320, rounded down"},
      {10, 1, 1081, 1, "quotient 0 from difficulty 1 becomes 1"},
      {10, 1, 10000, 1, "quotient 0 from difficulty 1 becomes 1"},
      {10, 300000, 100, 1000000, "quotient 1,200,000 is capped"},
      {10, 1000000, 270, 1000000, "never above 1,000,000"},
      {20, 1000, 540, 2000, "the window is the last ten blocks"},
      {10, UINT64_MAX, 270, 1000000, "the product needs 128 bits"},
  };
  for (const auto& c : cases) {
    // A fresh chain per case; why names the failing row, since the cases share one test.
    EXPECT_EQ(expected_difficulty(timed_chain(c.height, c.difficulty, c.span)), c.expected) << c.why;
  }
}

TEST(ExpectedDifficulty, UnvalidatedTimestampsGoingBackwardsAreDefined) {
  auto chain = timed_chain(10, 1000, 1080);
  // This makes the last timestamp smaller than the window's first, so an unsigned difference would
  // wrap. The expected 250 is 1000 × 1080 / 4320, which is what the slowest clamp gives.
  chain.back().timestamp = 5;  // earlier than the block at height 0
  EXPECT_EQ(expected_difficulty(chain), 250u);
  // Difficulty 0 scales to 0, and the floor then raises it to 1.
  chain.back().difficulty = 0;
  EXPECT_EQ(expected_difficulty(chain), 1u);
}

TEST(CreditAccount, CreatesAccumulatesAndRefuses) {
  const auto miner = testing::keypair(1).address;
  struct Case {
    std::uint64_t start;  // 0 means: no account yet
    std::uint64_t amount;
    const char* error;  // nullptr: success
    const char* why;
  };
  const std::vector<Case> cases = {
      {0, 5, nullptr, "a new account gets the amount and nonce 0"},
      {7, 5, nullptr, "an existing balance grows"},
      {MAX_SUPPLY_ATOMS - 5, 5, nullptr, "exactly the cap"},
      {MAX_SUPPLY_ATOMS - 5, 6, "account exceeds cap", "one atom above the cap"},
      {MAX_SUPPLY_ATOMS, UINT64_MAX, "account overflow", "the 64-bit sum overflows"},
  };
  for (const auto& c : cases) {
    ChainState state;
    // The first credit makes the account exist, so the second meets an existing balance. Start 0
    // skips it, so the second credit creates the account.
    if (c.start != 0) {
      ASSERT_TRUE(credit_account(state, miner, c.start).has_value());
    }
    const auto r = credit_account(state, miner, c.amount);
    // Refusals compare the exact message. For example, MAX_SUPPLY_ATOMS − 5 plus 6 is one atom
    // over the cap, while the last row's sum wraps past 64 bits and gets its own message.
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.why;
      EXPECT_EQ(r.error().message, c.error) << c.why;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.why;
    const TransparentAccount* a = state.accounts.find(miner);
    ASSERT_NE(a, nullptr) << c.why;
    EXPECT_EQ(a->balance, c.start + c.amount) << c.why;
    // Crediting leaves the nonce at 0, and crediting an address twice updates its one entry rather
    // than adding a second.
    EXPECT_EQ(a->nonce, 0u) << c.why;
    EXPECT_EQ(state.accounts.size(), 1u) << c.why;
  }
}

TEST(SupplyConservation, EveryPlaceValueCanSitIsCounted) {
  EXPECT_TRUE(check_supply_conservation(ChainState{}).has_value());

  ChainState state;
  ASSERT_TRUE(credit_account(state, testing::keypair(1).address, 100).has_value());
  ASSERT_TRUE(credit_account(state, testing::keypair(2).address, 20).has_value());
  state.pending_payouts[11].push_back({testing::keypair(1).address, 3});
  state.pending_payouts[12].push_back({testing::keypair(2).address, 4});
  state.pool.pool_value = 6;
  // Value sits in balances (100 + 20), pending payouts (3 + 4) and the pool (6), so 133 issued
  // balances exactly.
  state.issued = 133;
  EXPECT_TRUE(check_supply_conservation(state).has_value());

  // One atom too few or too many issued is refused with the same message.
  for (const std::uint64_t issued : {132ULL, 134ULL}) {
    ChainState off = state;
    off.issued = issued;
    const auto r = check_supply_conservation(off);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "total supply conservation failed");
  }
  // Balanced but above the cap.
  ChainState capped;
  // Pool and issued agree at MAX_SUPPLY_ATOMS + 1, so only the cap can be what refuses it.
  capped.pool.pool_value = MAX_SUPPLY_ATOMS + 1;
  capped.issued = MAX_SUPPLY_ATOMS + 1;
  EXPECT_FALSE(check_supply_conservation(capped).has_value());
}

TEST(ChainState, CopiesAreIndependent) {
  const auto a = testing::keypair(1).address, b = testing::keypair(2).address;
  ChainState first;
  ASSERT_TRUE(credit_account(first, a, 10).has_value());
  // The copy gets a larger balance and a second account; first must keep its own values, and the
  // two then compare unequal.
  ChainState second = first;
  ASSERT_TRUE(credit_account(second, a, 5).has_value());
  ASSERT_TRUE(credit_account(second, b, 1).has_value());
  EXPECT_EQ(first.accounts.find(a)->balance, 10u);
  EXPECT_EQ(first.accounts.find(b), nullptr);
  EXPECT_EQ(second.accounts.find(a)->balance, 15u);
  EXPECT_EQ(second.accounts.size(), 2u);
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace zuv
