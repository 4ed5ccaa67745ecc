#include "node/node_state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/tests/temp_dir.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/chain.hpp"
#include "core/consensus/genesis.hpp"
#include "core/consensus/transaction_id.hpp"
#include "core/json/json_writer.hpp"
#include "core/tests/consensus_fixture.hpp"
#include "node/chain_store.hpp"
#include "node/tests/killed_writer.hpp"

namespace zuv::node {
namespace {

using zuv::testing::accept_all;
using zuv::testing::commitments;
using zuv::testing::empty_root_hex;
using zuv::testing::keypair;
using zuv::testing::mine_next;
using zuv::testing::nullifiers;
using zuv::testing::pool_transaction;
using zuv::testing::shield_transaction;

std::int64_t count_rows(Database& db, const char* table) {
  auto stmt = db.prepare(std::string("SELECT count(*) FROM ") + table);
  EXPECT_TRUE(stmt.has_value());
  if (!stmt || !stmt->step().value_or(false)) return -1;
  return stmt->column_int64(0);
}

// A private transfer whose only meaningful parts are two fresh nullifiers.
Transaction private_tx(std::uint64_t tag) {
  return pool_transaction(empty_root_hex(), nullifiers(tag, 2), commitments(tag, 2), 0);
}

// A transaction without actions, told apart by its fee: it appends nothing
// to the note tree, so filling a pool with them stays quick.
Transaction cheap_tx(std::uint64_t n) { return pool_transaction(empty_root_hex(), {}, {}, 0, 1000 + n); }

std::vector<std::string> pool_ids(const NodeState& s) {
  std::vector<std::string> ids;
  for (const auto& t : s.mempool) ids.push_back(transaction_id(t));
  return ids;
}

// Blocks 0 to 12 mined to one key; its first payout matures with block 11,
// so from there on shielding transactions can be pooled and mined.
class NodeStateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chain_ = new std::vector<Block>{genesis_block()};
    for (int h = 1; h <= 12; ++h) chain_->push_back(mine_next(*chain_, keypair(1).address));
  }
  static void TearDownTestSuite() { delete chain_; }

  NodeState open_with(std::span<const Block> blocks) {
    auto state = open_node_database(dir_.path() / "node.db", accept_all);
    EXPECT_TRUE(state.has_value()) << state.error().message;
    for (std::size_t i = 1; i < blocks.size(); ++i) {
      auto r = submit_block(*state, blocks[i]);
      EXPECT_TRUE(r.has_value()) << i << ": " << r.error().message;
    }
    return std::move(*state);
  }

  // Funded by keypair(1), nonce n: these depend on each other's order. No
  // actions, so replaying them appends nothing to the note tree; the fee
  // tells apart two with the same nonce.
  static Transaction shield(std::uint64_t nonce, std::uint64_t fee) {
    Transaction t = shield_transaction(keypair(1), nonce, 1000, fee, 0, empty_root_hex());
    t.bundle.effects.actions.clear();
    return t;
  }

  static std::vector<Block>* chain_;
  TempDir dir_;
};
std::vector<Block>* NodeStateTest::chain_ = nullptr;

TEST_F(NodeStateTest, NewStoreHoldsGenesisAndRestartKeepsTheChain) {
  {
    auto fresh = open_node_database(dir_.path() / "a" / "b" / "node.db", accept_all);
    ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
    EXPECT_EQ(fresh->chain, std::vector<Block>{genesis_block()});
    EXPECT_EQ(fresh->chain_state, ChainState{});
    EXPECT_EQ(count_rows(fresh->store.db, "private_blocks"), 1);
    auto rows = load_canonical_rows(fresh->store.db);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].id, block_id(genesis_block()));
    EXPECT_EQ((*rows)[0].data, block_json(genesis_block()));
  }
  {
    NodeState s = open_with(std::span(*chain_).first(6));
    EXPECT_EQ(count_rows(s.store.db, "private_blocks"), 6);
  }
  auto again = open_node_database(dir_.path() / "node.db", accept_all);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(again->chain, std::vector<Block>(chain_->begin(), chain_->begin() + 6));
  EXPECT_EQ(again->chain_state, *replay_chain(again->chain, accept_all));
  EXPECT_EQ(count_rows(again->store.db, "private_blocks"), 6);
  EXPECT_EQ(count_rows(again->store.db, "private_canonical"), 6);
}

TEST_F(NodeStateTest, DamagedStoresAreRefusedAndLeftAsTheyAre) {
  struct Case {
    const char* why;
    const char* sql;
    const char* message;  // the beginning of the message
  } cases[] = {
      {"heights 0, 1, 3", "DELETE FROM private_canonical WHERE height=2", "corrupt canonical index/hash"},
      {"data edited after writing",
       "UPDATE private_blocks SET data=replace(data,'\"reward\":','\"reward\":1') WHERE id=(SELECT id FROM "
       "private_canonical WHERE height=1)",
       "corrupt canonical index/hash"},
      {"data that is not a block",
       "UPDATE private_blocks SET data='{}' WHERE id=(SELECT id FROM private_canonical WHERE height=1)",
       "missing field"},
      // Rows are read side by side; the lower height's fault is the one reported.
      {"not a block at height 1, edited at 3",
       "UPDATE private_blocks SET data=CASE WHEN id=(SELECT id FROM private_canonical WHERE height=1) THEN '{}' "
       "ELSE replace(data,'\"reward\":','\"reward\":1') END "
       "WHERE id IN (SELECT id FROM private_canonical WHERE height IN (1, 3))",
       "missing field"},
      {"edited at height 1, not a block at 3",
       "UPDATE private_blocks SET data=CASE WHEN id=(SELECT id FROM private_canonical WHERE height=3) THEN '{}' "
       "ELSE replace(data,'\"reward\":','\"reward\":1') END "
       "WHERE id IN (SELECT id FROM private_canonical WHERE height IN (1, 3))",
       "corrupt canonical index/hash"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir.path() / "node.db";
    {
      auto s = open_node_database(path, accept_all);
      ASSERT_TRUE(s.has_value());
      for (int i = 1; i <= 3; ++i) ASSERT_TRUE(submit_block(*s, (*chain_)[static_cast<std::size_t>(i)]).has_value());
      ASSERT_TRUE(s->store.db.run("PRAGMA foreign_keys=OFF").has_value());
      ASSERT_TRUE(s->store.db.run(c.sql).has_value()) << c.why;
    }
    auto reopened = open_node_database(path, accept_all);
    ASSERT_FALSE(reopened.has_value()) << c.why;
    EXPECT_TRUE(reopened.error().message.starts_with(c.message)) << c.why << ": " << reopened.error().message;
    // Nothing was reset: the rows are still there for someone to look at.
    auto store = open_store(path);
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ(count_rows(store->db, "private_blocks"), 4) << c.why;
  }

  // Rows that are well-formed blocks with matching ids but break a rule.
  TempDir dir;
  const auto path = dir.path() / "node.db";
  {
    auto store = open_store(path);
    ASSERT_TRUE(store.has_value());
    Block orphan = (*chain_)[2];  // its parent is block 1, which is missing
    std::vector<BlockRow> rows = {{block_id(genesis_block()), block_json(genesis_block())},
                                  {block_id(orphan), block_json(orphan)}};
    ASSERT_TRUE(write_canonical_suffix(store->db, 0, rows).has_value());
  }
  auto refused = open_node_database(path, accept_all);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "private chain corrupt; no reset performed");
  ASSERT_EQ(refused.error().causes.size(), 1u);
  EXPECT_EQ(refused.error().causes[0], "height/chain limit");
  auto store = open_store(path);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(count_rows(store->db, "private_canonical"), 2);
}

TEST_F(NodeStateTest, PersistWritesOnlyTheChangedSuffixAndRefusesOversizedChains) {
  NodeState s = open_with(std::span(*chain_).first(4));
  ASSERT_TRUE(s.store.db.run("CREATE TABLE writes(n)").has_value());
  ASSERT_TRUE(s.store.db
                  .run("CREATE TRIGGER count_writes AFTER INSERT ON private_canonical BEGIN INSERT INTO writes "
                       "VALUES(new.height); END")
                  .has_value());
  ASSERT_TRUE(persist_canonical_suffix(s, s.chain).has_value());
  EXPECT_EQ(count_rows(s.store.db, "writes"), 0) << "an equal chain writes nothing";

  std::vector<Block> big = s.chain.to_vector();
  big.push_back((*chain_)[4]);
  big.back().miner = std::string(MAX_CHAIN_JSON_BYTES, 'x');  // never validated here, only measured
  auto r = persist_canonical_suffix(s, SharedChain::from_blocks(big));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "snapshot size limit");
  EXPECT_EQ(count_rows(s.store.db, "writes"), 0);
  EXPECT_EQ(count_rows(s.store.db, "private_blocks"), 4);
}

TEST_F(NodeStateTest, SubmitBlockCommitsOnlyValidBlocks) {
  NodeState s = open_with(std::span(*chain_).first(3));
  struct Case {
    const char* why;
    Block block;
    const char* error;
  } bad[] = {
      {"not on the tip", (*chain_)[2], "height/chain limit"},
      {"skips a block", (*chain_)[4], "height/chain limit"},
      {"changed after mining", [] {
         Block b = (*chain_)[3];
         b.reward += 1;
         return b;
       }(),
       "difficulty/subsidy mismatch"},
  };
  for (const auto& c : bad) {
    auto r = submit_block(s, c.block);
    ASSERT_FALSE(r.has_value()) << c.why;
    EXPECT_EQ(r.error().message, c.error) << c.why;
    EXPECT_EQ(s.chain.size(), 3u) << c.why;
    EXPECT_EQ(count_rows(s.store.db, "private_blocks"), 3) << c.why;
  }
  auto ok = submit_block(s, (*chain_)[3]);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_TRUE(*ok);
  EXPECT_EQ(s.chain.size(), 4u);
  EXPECT_EQ(count_rows(s.store.db, "private_blocks"), 4);
  EXPECT_EQ(count_rows(s.store.db, "private_canonical"), 4);
}

TEST_F(NodeStateTest, MempoolAdmission) {
  NodeState s = open_with(std::span(*chain_).first(1));
  ASSERT_TRUE(add_to_mempool(s, private_tx(1)).has_value());
  ASSERT_TRUE(add_to_mempool(s, private_tx(2)).has_value());
  const auto before = pool_ids(s);

  struct Case {
    const char* why;
    Transaction tx;
    const char* error;
  } refused[] = {
      {"same transaction again", private_tx(1), "mempool full/duplicate"},
      {"spends a nullifier a pooled one spends",
       pool_transaction(empty_root_hex(), {nullifiers(2, 1)[0], nullifiers(9, 1)[0]}, commitments(9, 2), 0),
       "duplicate nullifier / double spend"},
      {"unknown anchor", pool_transaction(std::string(64, '1'), nullifiers(8, 2), commitments(8, 2), 0),
       "unknown/expired anchor"},
  };
  for (const auto& c : refused) {
    auto r = add_to_mempool(s, c.tx);
    ASSERT_FALSE(r.has_value()) << c.why;
    EXPECT_EQ(r.error().message, c.error) << c.why;
    EXPECT_EQ(pool_ids(s), before) << c.why;
  }

  // The limit, counted on transfers without actions so the test stays quick.
  s.mempool.reset(s.chain_state);
  for (std::uint64_t n = 0; s.mempool.size() < kMempoolLimit; ++n) {
    ASSERT_TRUE(add_to_mempool(s, cheap_tx(n)).has_value()) << n;
  }
  auto full = add_to_mempool(s, private_tx(1000));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message, "mempool full/duplicate");
  EXPECT_EQ(s.mempool.size(), kMempoolLimit);
  EXPECT_EQ(transaction_id(s.mempool.front()), transaction_id(cheap_tx(0)));
}

// Admission applies the newcomer on top of the pool's state instead of
// replaying the pool, and a commit re-admits each remaining transaction
// once: the stateless check runs once per transaction applied.
TEST_F(NodeStateTest, EachAdmissionAppliesOneTransaction) {
  NodeState s = open_with(std::span(*chain_).first(12));
  std::size_t checks = 0;
  s.check = [&checks](const Transaction&) -> Result<void> {
    ++checks;
    return {};
  };
  // Shields with nonces 0 to 63: each depends on the ones before it.
  for (std::uint64_t n = 0; n < kMempoolLimit; ++n) ASSERT_TRUE(add_to_mempool(s, shield(n, 100)).has_value()) << n;
  EXPECT_EQ(checks, kMempoolLimit);  // replaying the pool each time would take 64 * 65 / 2

  checks = 0;
  std::vector<Transaction> first8(s.mempool.begin(), s.mempool.begin() + 8);
  const Block b = mine_next(s.chain, keypair(2).address, first8);
  auto r = submit_block(s, b);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(checks, 8u + (kMempoolLimit - 8)) << "the block's own 8, then each of the other 56 once";
  EXPECT_EQ(s.mempool.size(), kMempoolLimit - 8);
  EXPECT_EQ(transaction_id(s.mempool.front()), transaction_id(shield(8, 100)));
}

TEST_F(NodeStateTest, BlocksTakeTheirTransactionsOutOfThePool) {
  NodeState s = open_with(std::span(*chain_).first(12));
  // Nonces 0, 1, 2 in order; a fourth reuses nonce 1 and must wait in vain.
  for (std::uint64_t n = 0; n < 3; ++n) ASSERT_TRUE(add_to_mempool(s, shield(n, 100 + n)).has_value());
  auto replay = add_to_mempool(s, shield(1, 200));
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error().message, "funding nonce replay");

  // A block that carries only the first pooled transaction.
  Block b = mine_next(s.chain, keypair(2).address, {s.mempool[0]});
  const auto kept = std::vector<std::string>{transaction_id(s.mempool[1]), transaction_id(s.mempool[2])};
  auto r = submit_block(s, b);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(pool_ids(s), kept);

  // A block whose own transaction takes nonce 1 makes the pooled nonce 1 a
  // replay (it leaves) and the pooled nonce 2 the next one (it stays).
  Block c = mine_next(s.chain, keypair(2).address, {shield(1, 300)});
  ASSERT_TRUE(submit_block(s, c).has_value());
  EXPECT_EQ(pool_ids(s), std::vector<std::string>{kept[1]});
}

TEST_F(NodeStateTest, ForkChoiceByWorkThenSmallerTipId) {
  NodeState s = open_with(std::span(*chain_).first(4));
  // Another branch from block 1 on, one block longer.
  std::vector<Block> other(chain_->begin(), chain_->begin() + 2);
  for (int i = 0; i < 3; ++i) other.push_back(mine_next(other, keypair(3).address, {}, 121));

  auto shorter = adopt_peer_snapshot(s, std::vector<Block>(other.begin(), other.begin() + 3));
  ASSERT_TRUE(shorter.has_value());
  EXPECT_FALSE(*shorter) << "less work is never adopted";
  auto same = adopt_peer_snapshot(s, s.chain.to_vector());
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(*same) << "an equal tip is kept";

  // Equal work: the smaller tip id wins, whichever side holds it.
  std::vector<Block> equal(other.begin(), other.begin() + 4);
  const bool peer_smaller = block_id(equal.back()) < block_id(s.chain.back());
  auto tie = adopt_peer_snapshot(s, equal);
  ASSERT_TRUE(tie.has_value());
  EXPECT_EQ(*tie, peer_smaller);

  auto wrong_genesis = other;
  wrong_genesis[0].timestamp += 1;
  auto refused = adopt_peer_snapshot(s, wrong_genesis);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "wrong genesis/chain length");

  auto longer = adopt_peer_snapshot(s, other);
  ASSERT_TRUE(longer.has_value());
  EXPECT_TRUE(*longer);
  EXPECT_EQ(s.chain, other);
  auto stored = load_canonical_chain(s.store.db);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, other);
}

TEST_F(NodeStateTest, AbandonedTransactionsComeBackAfterTheOldPoolWithoutDuplicates) {
  NodeState s = open_with(std::span(*chain_).first(12));
  // Local tip: block 12 carrying the shields with nonces 0 and 1.
  Block local = mine_next(s.chain, keypair(2).address, {shield(0, 10), shield(1, 11)});
  ASSERT_TRUE(submit_block(s, local).has_value());
  // The old pool, set by hand: a copy of the first abandoned transaction,
  // 61 other transfers and the shield with nonce 2 (63 in all).
  std::vector<Transaction> old_pool{shield(0, 10)};
  for (std::uint64_t n = 1; n <= 61; ++n) old_pool.push_back(cheap_tx(n));
  old_pool.push_back(shield(2, 12));
  s.mempool.assume_unchecked(std::move(old_pool));

  // A heavier branch without those transactions.
  std::vector<Block> branch(chain_->begin(), chain_->begin() + 12);
  branch.push_back(mine_next(branch, keypair(3).address, {}, 130));
  branch.push_back(mine_next(branch, keypair(3).address, {}, 130));
  auto adopted = adopt_peer_snapshot(s, branch);
  ASSERT_TRUE(adopted.has_value()) << adopted.error().message;
  ASSERT_TRUE(*adopted);
  // Offered in order: the old pool (nonce 2 is refused: nonce 1 is not in
  // yet), then the abandoned block, whose nonce 0 is a duplicate and takes no
  // place, so nonce 1 is the 64th candidate and comes back.
  std::vector<std::string> expected = {transaction_id(shield(0, 10))};
  for (std::uint64_t n = 1; n <= 61; ++n) expected.push_back(transaction_id(cheap_tx(n)));
  expected.push_back(transaction_id(shield(1, 11)));
  EXPECT_EQ(pool_ids(s), expected);
}

// A node killed while it switches between two branches leaves a store that
// opens, replays and holds one of the two chains whole.
TEST_F(NodeStateTest, KilledWhileSwitchingBranchesLeavesOneWholeChain) {
  std::vector<Block> a(chain_->begin(), chain_->begin() + 2);
  std::vector<Block> b = a;
  for (int i = 0; i < 24; ++i) a.push_back(mine_next(a, keypair(5).address));
  for (int i = 0; i < 24; ++i) b.push_back(mine_next(b, keypair(6).address, {}, 119));
  const SharedChain shared_a = SharedChain::from_blocks(a), shared_b = SharedChain::from_blocks(b);
  const auto path = dir_.path() / "crash" / "node.db";
  for (int round = 0; round < 3; ++round) {
    kill_writer_midway(
        [&](const std::function<void()>& committed) {
          auto s = open_node_database(path, accept_all);
          if (!s) ::_exit(3);
          for (int i = 0;; ++i) {
            const SharedChain& next = i % 2 ? shared_b : shared_a;
            if (!persist_canonical_suffix(*s, next)) ::_exit(4);
            s->chain = next;
            committed();
          }
        },
        std::chrono::microseconds(20000 + 15000 * round));
    if (HasFatalFailure()) return;

    auto reopened = open_node_database(path, accept_all);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
    EXPECT_TRUE(reopened->chain == a || reopened->chain == b) << reopened->chain.size() << " blocks";
  }
}

}  // namespace
}  // namespace zuv::node
