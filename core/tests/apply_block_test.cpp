#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/consensus/apply_block.hpp"
#include "core/consensus/chain.hpp"
#include "core/json/json_writer.hpp"
#include "core/tests/consensus_fixture.hpp"

namespace zuv {
namespace {

using testing::accept_all;
using testing::empty_root_hex;
using testing::keypair;
using testing::mine_next;
using testing::shield_transaction;

// A chain mined in the test at difficulty 1, with the state after every block.
class MinedChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    miner_ = new testing::Keypair(keypair(1));
    chain_ = new std::vector<Block>{genesis_block()};
    states_ = new std::vector<ChainState>{ChainState{}};
    for (int h = 1; h <= 12; ++h) {
      std::vector<Transaction> txs;
      // Block 11 spends block 1's payout, which matures before its transactions run.
      if (h == 11) txs.push_back(shield_transaction(*miner_, 0, 1000, 7, 11, empty_root_hex()));
      chain_->push_back(mine_next(*chain_, miner_->address, txs));
      auto next = apply_block(states_->back(), std::span(*chain_).first(chain_->size() - 1), chain_->back(), accept_all);
      ASSERT_TRUE(next.has_value()) << h << ": " << next.error().message;
      states_->push_back(std::move(*next));
    }
  }
  static void TearDownTestSuite() {
    delete miner_;
    delete chain_;
    delete states_;
  }
  static const std::vector<Block>& chain() { return *chain_; }
  static const std::vector<ChainState>& states() { return *states_; }
  static const testing::Keypair& miner() { return *miner_; }

  static testing::Keypair* miner_;
  static std::vector<Block>* chain_;
  static std::vector<ChainState>* states_;
};
testing::Keypair* MinedChain::miner_ = nullptr;
std::vector<Block>* MinedChain::chain_ = nullptr;
std::vector<ChainState>* MinedChain::states_ = nullptr;

TEST_F(MinedChain, ReplayEqualsApplyingOneByOne) {
  const auto replayed = replay_chain(chain(), accept_all);
  ASSERT_TRUE(replayed.has_value()) << replayed.error().message;
  EXPECT_EQ(*replayed, states().back());
  const auto partial = replay_chain(std::span(chain()).first(6), accept_all);
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(*partial, states()[5]);
  // The genesis block alone gives the empty state.
  EXPECT_EQ(*replay_chain(std::span(chain()).first(1), accept_all), ChainState{});
}

TEST_F(MinedChain, PayoutsMatureTenBlocksLater) {
  const std::uint64_t subsidy = BLOCK_SUBSIDY_ATOMS;
  for (std::size_t h = 1; h <= 10; ++h) {
    EXPECT_EQ(states()[h].accounts.find(miner().address), nullptr) << "nothing mature after block " << h;
    EXPECT_EQ(states()[h].pending_payouts.size(), h);
    EXPECT_EQ(states()[h].pending_payouts.begin()->first, 11u);
  }
  // Block 11 credits block 1's payout, then its shielding spends 1000 + fee 7.
  const ChainState& s11 = states()[11];
  ASSERT_NE(s11.accounts.find(miner().address), nullptr);
  EXPECT_EQ(s11.accounts.find(miner().address)->balance, subsidy - 1007);
  EXPECT_EQ(s11.accounts.find(miner().address)->nonce, 1u);
  EXPECT_EQ(s11.pending_payouts.count(11), 0u);
  ASSERT_EQ(s11.pending_payouts.at(21).size(), 1u);
  EXPECT_EQ(s11.pending_payouts.at(21)[0].amount, subsidy + 7) << "the fee goes to block 11's payout";
  EXPECT_EQ(s11.pool.pool_value, 1000u);
  EXPECT_EQ(s11.issued, 11 * subsidy);
  EXPECT_EQ(s11.work, U128(11));
  EXPECT_EQ(states()[12].accounts.find(miner().address)->balance, 2 * subsidy - 1007);
  for (const auto& s : states()) EXPECT_TRUE(check_supply_conservation(s).has_value());
  // Block 11's anchor entered after its transactions.
  EXPECT_EQ(s11.pool.recent_anchors.size(), 2u);
  EXPECT_EQ(s11.pool.recent_anchors.back(), to_hex(tree_root(s11.pool.tree)));

  // The same shielding one block earlier finds no mature account.
  std::vector<Block> early(chain().begin(), chain().begin() + 10);
  const Block b10 = mine_next(early, miner().address, {shield_transaction(miner(), 0, 1000, 7, 11, empty_root_hex())});
  const auto refused = apply_block(states()[9], early, b10, accept_all);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "unknown funding account");
}

TEST_F(MinedChain, ChangedBlocksAreRefusedWithTheirRule) {
  const std::span<const Block> before = std::span(chain()).first(12);
  const ChainState& state = states()[11];
  const Block& good = chain()[12];
  ASSERT_TRUE(apply_block(state, before, good, accept_all).has_value());

  Transaction filler = shield_transaction(miner(), 1, 1, 1, 50, empty_root_hex());
  Transaction huge = filler;
  huge.bundle.proof = std::string(MAX_BLOCK_JSON_BYTES, 'a');

  struct Case {
    std::function<void(Block&)> change;
    std::string message;
    const char* why;
  };
  const std::vector<Case> cases = {
      {[](Block& b) { b.height += 1; }, "height/chain limit", "height above the chain length"},
      {[](Block& b) { b.height -= 1; }, "height/chain limit", "height below the chain length"},
      {[](Block& b) { b.network = "zuv-devnet-1"; }, "block network/version/parent", "another network"},
      {[](Block& b) { b.version = 1; }, "block network/version/parent", "another version"},
      {[](Block& b) {
         for (auto& c : b.parent) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       "block network/version/parent", "parent in upper case"},
      {[](Block& b) { b.parent = std::string(64, '0'); }, "block network/version/parent", "another parent"},
      {[&](Block& b) { b.transactions.assign(9, filler); }, "block size limit", "nine transactions"},
      {[&](Block& b) { b.transactions = {huge}; }, "block size limit", "JSON text above 1 MiB"},
      {[](Block& b) { b.timestamp -= 120; }, "timestamp window", "equal to the parent's"},
      {[](Block& b) { b.timestamp += 7201 - 120; }, "timestamp window", "parent's plus 7201"},
      {[](Block& b) { b.miner = b.miner.substr(1); }, "invalid v2 transparent address", "malformed miner"},
      {[](Block& b) { b.miner.back() = b.miner.back() == '0' ? '1' : '0'; }, "address checksum/weak key",
       "miner checksum"},
      {[](Block& b) { b.difficulty = 2; }, "difficulty/subsidy mismatch", "wrong difficulty"},
      {[](Block& b) { b.reward += 1; }, "difficulty/subsidy mismatch", "reward above the subsidy"},
      {[&](Block& b) {
         auto tx = shield_transaction(miner(), 1, 10, 3, 60, empty_root_hex());
         b.transactions = {tx};
         b.reward += 3;
       },
       "difficulty/subsidy mismatch", "reward carrying the fees"},
      {[&](Block& b) { b.transactions = {shield_transaction(miner(), 5, 10, 3, 61, empty_root_hex())}; },
       "funding nonce replay", "one bad transaction refuses the block"},
      {[&](Block& b) {
         b.transactions = {shield_transaction(miner(), 1, 10, 3, 62, empty_root_hex()),
                           shield_transaction(miner(), 2, 10, 3, 62, empty_root_hex())};
       },
       "duplicate nullifier / double spend", "two transactions of one block spend one nullifier"},
  };
  for (const auto& c : cases) {
    Block changed = good;
    c.change(changed);
    const auto r = apply_block(state, before, changed, accept_all);
    ASSERT_FALSE(r.has_value()) << c.why;
    EXPECT_EQ(r.error().message, c.message) << c.why;
  }
  ASSERT_GT(block_json(good).size(), 0u);

  // Timestamps at the edges of the window pass.
  for (const std::uint64_t dt : {1ULL, 7200ULL}) {
    Block edge = good;
    edge.timestamp = chain()[11].timestamp + dt;
    EXPECT_TRUE(apply_block(state, before, edge, accept_all).has_value()) << dt;
  }
  // The rules need a parent: a block at height 0.
  const auto orphan = apply_block(ChainState{}, {}, genesis_block(), accept_all);
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().message, "no parent");
}

TEST_F(MinedChain, AFailedBlockLeavesTheGivenStateUntouched) {
  const ChainState& state = states()[11];
  const auto balance = state.accounts.find(miner().address)->balance;
  const auto leaves = state.pool.tree.size();
  const auto root = tree_root(state.pool.tree);
  const auto anchors = state.pool.recent_anchors.size();
  const auto spent = state.pool.spent_nullifiers.size();
  const auto pending = state.pending_payouts;
  // The first transaction applies, the second fails: the whole block is refused.
  Block b = mine_next(std::vector<Block>(chain().begin(), chain().begin() + 12), miner().address,
                      {shield_transaction(miner(), 1, 10, 3, 70, empty_root_hex()),
                       shield_transaction(miner(), 1, 10, 3, 71, empty_root_hex())});
  const auto r = apply_block(state, std::span(chain()).first(12), b, accept_all);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "funding nonce replay");
  EXPECT_EQ(state.accounts.find(miner().address)->balance, balance);
  EXPECT_EQ(state.accounts.find(miner().address)->nonce, 1u);
  EXPECT_EQ(state.pool.tree.size(), leaves);
  EXPECT_EQ(tree_root(state.pool.tree), root);
  EXPECT_EQ(state.pool.recent_anchors.size(), anchors);
  EXPECT_EQ(state.pool.spent_nullifiers.size(), spent);
  EXPECT_EQ(state.pending_payouts, pending);
  EXPECT_EQ(state, states()[11]);
}

TEST_F(MinedChain, ProofOfWorkIsTestedAfterTheCheapRules) {
  // Ten blocks one second apart: the block at height 10 must carry difficulty 4.
  std::vector<Block> fast{genesis_block()};
  ChainState state;
  for (int h = 1; h < 10; ++h) {
    fast.push_back(mine_next(fast, miner().address, {}, 1));
    auto next = apply_block(state, std::span(fast).first(fast.size() - 1), fast.back(), accept_all);
    ASSERT_TRUE(next.has_value());
    state = std::move(*next);
  }
  auto tpl = next_block_template(fast, miner().address, {}, fast.back().timestamp + 1);
  ASSERT_TRUE(tpl.has_value());
  EXPECT_EQ(tpl->difficulty, 4u);
  Block weak = *tpl;
  while (check_proof_of_work(weak)) ++weak.nonce;
  const auto r = apply_block(state, fast, weak, accept_all);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "invalid PoW");
  Block solved = *tpl;
  while (!check_proof_of_work(solved)) ++solved.nonce;
  const auto ok = apply_block(state, fast, solved, accept_all);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->work, U128(13));
}

TEST_F(MinedChain, ReplayRefusals) {
  struct Case {
    std::vector<Block> blocks;
    std::string message;
    const char* why;
  };
  auto with_first = [&](std::function<void(Block&)> change) {
    std::vector<Block> c(chain().begin(), chain().begin() + 3);
    change(c[0]);
    return c;
  };
  std::vector<Block> bad5(chain().begin(), chain().begin() + 8);
  bad5[5].reward = 0;
  std::vector<Block> too_long(MAX_CHAIN_BLOCKS + 1);
  too_long[0] = genesis_block();
  const std::vector<Case> cases = {
      {{}, "wrong genesis/chain length", "empty chain"},
      {with_first([](Block& b) { b.nonce = 1; }), "wrong genesis/chain length", "genesis nonce 1"},
      {with_first([&](Block& b) { b.miner = miner().address; }), "wrong genesis/chain length", "genesis miner"},
      {with_first([&](Block& b) { b.transactions.push_back(Transaction{}); }), "wrong genesis/chain length",
       "genesis with a transaction"},
      {with_first([](Block& b) { b.timestamp += 1; }), "wrong genesis/chain length", "genesis timestamp"},
      {too_long, "wrong genesis/chain length", "8193 blocks, refused before any block is applied"},
      {bad5, "difficulty/subsidy mismatch", "block 5's own message"},
  };
  for (const auto& c : cases) {
    const auto r = replay_chain(c.blocks, accept_all);
    ASSERT_FALSE(r.has_value()) << c.why;
    EXPECT_EQ(r.error().message, c.message) << c.why;
  }
}

TEST_F(MinedChain, TemplatesCarryWhatApplicationDemands) {
  const std::string& m = miner().address;
  const std::uint64_t t = chain().back().timestamp;
  struct Case {
    std::uint64_t now, expected;
  };
  for (const auto& c : {Case{t, t + 1}, Case{0, t + 1}, Case{t + 5000, t + 5000}, Case{t + 10000, t + 7200}}) {
    const auto b = next_block_template(chain(), m, {}, c.now);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->timestamp, c.expected) << c.now;
    EXPECT_EQ(b->height, chain().size());
    EXPECT_EQ(b->parent, block_id(chain().back()));
    EXPECT_EQ(b->reward, BLOCK_SUBSIDY_ATOMS);
    EXPECT_EQ(b->difficulty, expected_difficulty(chain()));
    EXPECT_EQ(b->nonce, 0u);
    EXPECT_EQ(b->miner, m);
    EXPECT_TRUE(apply_block(states().back(), chain(), *b, accept_all).has_value()) << "difficulty 1: any nonce";
  }

  std::vector<Block> long_chain(MAX_BLOCK_HEIGHT);
  long_chain[0] = genesis_block();
  const auto at_limit = next_block_template(long_chain, m, {}, 0);
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->height, MAX_BLOCK_HEIGHT);
  long_chain.emplace_back();
  const auto beyond = next_block_template(long_chain, m, {}, 0);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().message, "development chain limit");

  const auto empty = next_block_template({}, m, {}, 0);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "empty chain");
  const auto bad_miner = next_block_template({}, "zuvdev1", {}, 0);
  ASSERT_FALSE(bad_miner.has_value());
  EXPECT_EQ(bad_miner.error().message, "invalid v2 transparent address");

  // Height limits of application.
  Block at_8191 = *at_limit;
  at_8191.network = "other";
  long_chain.pop_back();
  const auto r8191 = apply_block(ChainState{}, long_chain, at_8191, accept_all);
  ASSERT_FALSE(r8191.has_value());
  EXPECT_EQ(r8191.error().message, "block network/version/parent") << "height 8191 passes the height rule";
  long_chain.emplace_back();
  Block at_8192 = *at_limit;
  at_8192.height = MAX_CHAIN_BLOCKS;
  const auto r8192 = apply_block(ChainState{}, long_chain, at_8192, accept_all);
  ASSERT_FALSE(r8192.has_value());
  EXPECT_EQ(r8192.error().message, "height/chain limit");
}

}  // namespace
}  // namespace zuv
