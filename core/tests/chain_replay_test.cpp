// The replay works out proofs of work and transaction checks ahead on the
// worker pool; it must still report exactly what applying the blocks one by
// one reports first. A chain whose difficulty climbs (so proofs of work can
// fail) is broken in one or two places at a time, and the replay, on one
// thread and on all, is compared with the plain loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/parallel.hpp"
#include "core/consensus/apply_block.hpp"
#include "core/consensus/chain.hpp"
#include "core/tests/consensus_fixture.hpp"

namespace zuv {
namespace {

using testing::empty_root_hex;
using testing::keypair;
using testing::shield_transaction;

// A transaction carrying this fee is refused by the test's stateless check.
constexpr std::uint64_t kRefusedFee = 13;

Result<void> refuse_marked(const Transaction& t) {
  if (t.fee == kRefusedFee) return fail("test: refused transaction");
  return {};
}

// The blocks applied one by one: the order every replay must reproduce.
Result<ChainState> apply_one_by_one(const std::vector<Block>& chain, const TransactionCheck& check) {
  ChainState state;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    auto next = apply_block(state, std::span(chain).first(i), chain[i], check);
    if (!next) return fail(next.error());
    state = std::move(*next);
  }
  return state;
}

// 24 blocks 30 seconds apart, so the difficulty is 4 from block 10 and 16
// from block 20; a shield of the miner in blocks 11, 13, ..., 23 (each
// naming the anchor of the block before).
class ReplayOrder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chain_ = new std::vector<Block>{genesis_block()};
    const auto miner = keypair(7);
    ChainState state;
    std::uint64_t nonce = 0;
    for (std::uint64_t h = 1; h <= 24; ++h) {
      std::vector<Transaction> txs;
      if (h >= 11 && h % 2 == 1) {
        txs.push_back(shield_transaction(miner, nonce++, 1000, 10, h, state.pool.recent_anchors.back()));
      }
      chain_->push_back(testing::mine_next(*chain_, miner.address, std::move(txs), 30));
      auto next = apply_block(state, std::span(*chain_).first(chain_->size() - 1), chain_->back(), refuse_marked);
      ASSERT_TRUE(next.has_value()) << h << ": " << next.error().message;
      state = std::move(*next);
    }
    ASSERT_EQ(chain_->back().difficulty, 16u);
  }
  static void TearDownTestSuite() { delete chain_; }
  static const std::vector<Block>& chain() { return *chain_; }
  static std::vector<Block>* chain_;
};
std::vector<Block>* ReplayOrder::chain_ = nullptr;

using Breakage = std::function<void(std::vector<Block>&)>;

// The block's proof of work made to fail (difficulty above 1 only).
Breakage bad_work(std::size_t h) {
  return [h](std::vector<Block>& c) {
    while (check_proof_of_work(c[h])) ++c[h].nonce;
  };
}
Breakage bad_parent(std::size_t h) {
  return [h](std::vector<Block>& c) { c[h].parent[5] = c[h].parent[5] == 'a' ? 'b' : 'a'; };
}
Breakage late_timestamp(std::size_t h) {
  return [h](std::vector<Block>& c) {
    c[h].timestamp = c[h - 1].timestamp + 7201;
  };
}
// A note commitment that is no field element: the note tree refuses it,
// after the stateless check (the test's passes it).
Breakage bad_commitment(std::size_t h) {
  return [h](std::vector<Block>& c) {
    c[h].transactions.at(0).bundle.effects.actions[1].commitment = std::string(64, 'f');
    while (!check_proof_of_work(c[h])) ++c[h].nonce;
  };
}
// A miner text that is not an address, the block solved again.
Breakage bad_miner(std::size_t h) {
  return [h](std::vector<Block>& c) {
    c[h].miner += "0";
    while (!check_proof_of_work(c[h])) ++c[h].nonce;
  };
}
// The block's shield marked for refusal by the check, the block solved
// again so its own proof of work holds (the next block's parent then fails).
Breakage refused_transaction(std::size_t h) {
  return [h](std::vector<Block>& c) {
    c[h].transactions.at(0).fee = kRefusedFee;
    while (!check_proof_of_work(c[h])) ++c[h].nonce;
  };
}
// The block's shield repeats a nullifier spent by an earlier block: a
// stateful refusal, after the stateless check passed.
Breakage double_spend(std::size_t h) {
  return [h](std::vector<Block>& c) {
    c[h].transactions.at(0).bundle.effects.actions[0].nullifier = c[11].transactions[0].bundle.effects.actions[0].nullifier;
    while (!check_proof_of_work(c[h])) ++c[h].nonce;
  };
}

TEST_F(ReplayOrder, ReportsTheFirstErrorOfTheSequentialOrder) {
  struct Case {
    const char* why;
    std::vector<Breakage> breakages;
    const char* expected;  // nullptr: the chain replays
  };
  const std::vector<Case> cases = {
      {"intact", {}, nullptr},
      {"wrong parent at block 3", {bad_parent(3)}, "block network/version/parent"},
      {"proof of work at block 12", {bad_work(12)}, "invalid PoW"},
      {"proof of work at the last block", {bad_work(24)}, "invalid PoW"},
      {"refused transaction at block 15", {refused_transaction(15)}, "test: refused transaction"},
      {"double spend at block 17", {double_spend(17)}, "duplicate nullifier / double spend"},
      {"timestamp at block 9", {late_timestamp(9)}, "timestamp window"},
      {"refused transaction at 13 before bad work at 20", {bad_work(20), refused_transaction(13)},
       "test: refused transaction"},
      {"bad work at 14 before a refused transaction at 21", {refused_transaction(21), bad_work(14)}, "invalid PoW"},
      {"wrong parent at 6 before bad work at 22", {bad_work(22), bad_parent(6)}, "block network/version/parent"},
      {"double spend at 15 before a refused transaction at 23", {refused_transaction(23), double_spend(15)},
       "duplicate nullifier / double spend"},
      {"miner address at 16 before bad work at 20", {bad_work(20), bad_miner(16)}, "invalid v2 transparent address"},
      {"refused commitment at block 19", {bad_commitment(19)}, "invalid cryptographic encoding"},
      {"refused commitment at 13 before a refused transaction at 15", {refused_transaction(15), bad_commitment(13)},
       "invalid cryptographic encoding"},
      {"refused transaction at 13 before a refused commitment at 15", {bad_commitment(15), refused_transaction(13)},
       "test: refused transaction"},
      {"the proof of work of a block is tested before its transactions",
       {refused_transaction(19), bad_work(19)}, "invalid PoW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<Block> broken = chain();
    for (const auto& b : c.breakages) b(broken);
    const auto sequential = apply_one_by_one(broken, refuse_marked);
    if (c.expected == nullptr) {
      ASSERT_TRUE(sequential.has_value()) << sequential.error().message;
    } else {
      ASSERT_FALSE(sequential.has_value());
      ASSERT_EQ(sequential.error().message, c.expected);
    }
    for (const std::size_t threads : {std::size_t{1}, parallel_threads()}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      const ParallelLimit limit(threads);
      const auto replayed = replay_chain(broken, refuse_marked);
      ASSERT_EQ(replayed.has_value(), sequential.has_value());
      if (replayed) {
        EXPECT_EQ(*replayed, *sequential);
      } else {
        EXPECT_EQ(replayed.error().message, sequential.error().message);
      }
    }
  }
}

// Every transaction is checked exactly once when the chain is intact, also
// when the checks run ahead on several threads.
TEST_F(ReplayOrder, ChecksEachTransactionOnce) {
  std::atomic<int> calls{0};
  const auto counted = [&](const Transaction& t) {
    ++calls;
    return refuse_marked(t);
  };
  const auto replayed = replay_chain(chain(), counted);
  ASSERT_TRUE(replayed.has_value()) << replayed.error().message;
  int transactions = 0;
  for (const Block& b : chain()) transactions += static_cast<int>(b.transactions.size());
  EXPECT_EQ(calls.load(), transactions);
}

// A check that throws (out of memory, say) while the work runs ahead on the
// pool reaches the caller as the exception, on one thread and on all, as a
// replay without the work ahead would throw it, rather than ending the process.
TEST_F(ReplayOrder, AThrowingCheckReachesTheCaller) {
  const auto throwing = [](const Transaction&) -> Result<void> { throw std::runtime_error("test: check threw"); };
  for (const std::size_t threads : {std::size_t{1}, parallel_threads()}) {
    ParallelLimit limit(threads);
    EXPECT_THROW(static_cast<void>(replay_chain(chain(), throwing)), std::runtime_error) << threads << " threads";
  }
}

// The note-tree track runs at most its bound ahead of the block being
// applied, whatever the bound, with the same results. The check of block
// 11's shield is slow, so the applying thread waits there while the track
// (which needs no check) could run to the chain's end: it must stop at its
// bound instead (13 blocks are left past block 11).
TEST_F(ReplayOrder, TheTreeTrackStaysWithinItsLead) {
  const Transaction* slow = &chain()[11].transactions.at(0);
  const auto slow_check = [slow](const Transaction& t) {
    if (&t == slow) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return refuse_marked(t);
  };
  const auto sequential = apply_one_by_one(chain(), refuse_marked);
  ASSERT_TRUE(sequential.has_value()) << sequential.error().message;
  for (const std::size_t threads : {std::size_t{1}, parallel_threads()}) {
    const ParallelLimit limit(threads);
    for (const std::size_t bound : {std::size_t{0}, std::size_t{1}, std::size_t{4}, REPLAY_TREE_LEAD_BLOCKS}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, bound " << bound);
      ReplayTreeLead lead{.limit = bound};
      const auto replayed = replay_chain_with_lead(chain(), lead, slow_check);
      ASSERT_TRUE(replayed.has_value()) << replayed.error().message;
      EXPECT_EQ(*replayed, *sequential);
      EXPECT_LE(lead.peak, bound);
      // Reached while the applying thread waits 100 ms at block 11.
      EXPECT_GE(lead.peak, std::min<std::size_t>(bound, 24 - 11));
    }
  }
}

}  // namespace
}  // namespace zuv
