#include "node/status.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "common/tests/temp_dir.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/chain.hpp"
#include "core/consensus/consensus_constants.hpp"
#include "core/consensus/genesis.hpp"
#include "core/tests/consensus_fixture.hpp"
#include "node/chain_store.hpp"

namespace zuv::node {
namespace {

using zuv::testing::accept_all;
using zuv::testing::keypair;
using zuv::testing::mine_next;

const JsonValue& field(const JsonValue& object, const char* key) {
  const JsonValue* v = object.find(key);
  EXPECT_NE(v, nullptr) << key;
  static const JsonValue missing;
  return v != nullptr ? *v : missing;
}

std::uint64_t u64(const JsonValue& object, const char* key) {
  const std::uint64_t* n = field(object, key).as_u64();
  EXPECT_NE(n, nullptr) << key;
  return n != nullptr ? *n : ~0ULL;
}

class StatusTest : public ::testing::Test {
 protected:
  NodeState state_with(const std::vector<Block>& chain) {
    auto s = open_node_database(dir_.path() / ("status" + std::to_string(opened_++) + ".db"), accept_all);
    if (!s) ADD_FAILURE() << s.error().message;
    if (!s) std::abort();
    for (std::size_t i = 1; i < chain.size(); ++i) EXPECT_TRUE(submit_block(*s, chain[i]).has_value()) << i;
    return std::move(*s);
  }
  TempDir dir_;
  int opened_ = 0;
};

TEST_F(StatusTest, ReportFollowsTheChain) {
  std::vector<Block> chain{genesis_block()};
  for (int h = 1; h <= 12; ++h) chain.push_back(mine_next(chain, keypair(1).address));
  NodeState s = state_with(chain);
  const JsonValue report = node_status(*s.published->get());
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report.as_object()->size(), 20u);
  EXPECT_EQ(u64(report, "height"), 12u);
  EXPECT_EQ(u64(report, "average_block_seconds"), 120u);  // 12 blocks, 120 s apart
  EXPECT_EQ(u64(report, "difficulty"), expected_difficulty(chain));
  EXPECT_EQ(u64(report, "issued_atoms"), 12 * BLOCK_SUBSIDY_ATOMS);
  EXPECT_EQ(*field(report, "chain_work").as_string(), "12");
  EXPECT_EQ(*field(report, "tip").as_string(), block_id(chain.back()));
  EXPECT_EQ(*field(report, "genesis").as_string(), block_id(genesis_block()));
  EXPECT_DOUBLE_EQ(*field(report, "estimated_hashrate").as_double(), 12.0 / (12 * 120));
  EXPECT_EQ(u64(report, "mempool"), 0u);
  EXPECT_EQ(u64(report, "target_seconds"), 120u);
  EXPECT_EQ(u64(report, "version"), 2u);
  EXPECT_EQ(u64(report, "max_supply_atoms"), 2100000000000000u);

  // A tip that is not later than genesis gives 0 for both rates.
  std::vector<Block> flat{genesis_block()};
  flat.push_back(genesis_block());
  flat.back().height = 1;
  flat.back().timestamp = GENESIS_TIMESTAMP - 5;
  NodeState fake = state_with({genesis_block()});
  fake.chain = SharedChain::from_blocks(flat);
  publish(fake);
  const JsonValue early = node_status(*fake.published->get());
  EXPECT_EQ(u64(early, "average_block_seconds"), 0u);
  EXPECT_EQ(early.find("estimated_hashrate")->dump(), "0.0");
}

TEST(StatusPeers, ConnectedMeansSeenLessThanFifteenSecondsAgo) {
  const std::uint64_t now = 1'800'000'000;
  const std::map<std::string, std::uint64_t> seen = {
      {"http://127.0.0.1:1/", now - 14},   // counts
      {"http://127.0.0.1:2/", now - 15},   // does not
      {"http://127.0.0.1:3/", now + 100},  // a clock step back: counts
      {"http://127.0.0.1:4/", now},        // counts
      {"http://127.0.0.1:5/", 0},          // never
  };
  EXPECT_EQ(count_connected_peers(seen, now), 3u);
  EXPECT_EQ(count_connected_peers({}, now), 0u);
  EXPECT_GT(unix_now(), GENESIS_TIMESTAMP - 400'000'000);
}

TEST(StatusSummaries, NewestFirstAtMostThirty) {
  struct Case {
    std::size_t blocks;
    std::vector<std::uint64_t> heights;
  } cases[] = {
      {1, {0}},
      {5, {4, 3, 2, 1, 0}},
      {30, {}},
      {100, {}},
  };
  for (std::uint64_t h = 29;; --h) {
    cases[2].heights.push_back(h);
    if (h == 0) break;
  }
  for (std::uint64_t h = 99; h >= 70; --h) cases[3].heights.push_back(h);
  for (const auto& c : cases) {
    std::vector<Block> chain(c.blocks);
    for (std::size_t i = 0; i < c.blocks; ++i) {
      chain[i].height = i;
      chain[i].timestamp = 1000 + i;
      chain[i].transactions.resize(i % 3);
    }
    const JsonValue got = collect_recent_summaries(SharedChain::from_blocks(chain), kRecentBlockCount);
    ASSERT_TRUE(got.is_array());
    std::vector<std::uint64_t> heights;
    for (const JsonValue& v : *got.as_array()) heights.push_back(u64(v, "height"));
    EXPECT_EQ(heights, c.heights) << c.blocks;
  }
  Block b = genesis_block();
  b.transactions.resize(2);
  EXPECT_EQ(block_summary(b, block_id(b)).dump(), JsonValue::object()
                                         .set("difficulty", b.difficulty)
                                         .set("height", b.height)
                                         .set("id", block_id(b))
                                         .set("reward_atoms", b.reward)
                                         .set("timestamp", b.timestamp)
                                         .set("transactions", 2)
                                         .dump());
}

// The reply kept per view and completed with the peer counts must be the
// bytes the report gives when built whole, at every chain and count.
TEST_F(StatusTest, KeptReportGivesTheWholeReportsBytes) {
  std::vector<Block> chain{genesis_block()};
  for (int h = 1; h <= 3; ++h) chain.push_back(mine_next(chain, keypair(2).address));
  NodeState short_chain = state_with({genesis_block()});
  NodeState longer = state_with(chain);
  const std::pair<std::uint64_t, std::uint64_t> counts[] = {{0, 0}, {1, 0}, {3, 2}, {10, 10}, {~0ULL, ~0ULL}};
  for (NodeState* s : {&short_chain, &longer}) {
    const std::shared_ptr<const NodeView> view = s->published->get();
    const StatusText text = status_text(*view);
    for (const auto& [configured, connected] : counts) {
      JsonValue whole = node_status(*view);
      whole.set("configured_peers", configured);
      whole.set("connected_peers", connected);
      EXPECT_EQ(status_body(text, configured, connected), whole.dump()) << configured << " " << connected;
    }
  }
  // Kept with its view: the next block is a new view with its own report.
  const std::shared_ptr<const NodeView> before = short_chain.published->get();
  const StatusText& kept = before->replies.status.get([&] { return status_text(*before); });
  ASSERT_TRUE(submit_block(short_chain, chain[1]).has_value());
  const std::shared_ptr<const NodeView> after = short_chain.published->get();
  const StatusText& next = after->replies.status.get([&] { return status_text(*after); });
  EXPECT_NE(status_body(kept, 0, 0), status_body(next, 0, 0));
  EXPECT_NE(status_body(next, 0, 0).find("\"height\":1,"), std::string::npos);
  EXPECT_EQ(&before->replies.status.get([]() -> StatusText { return {"wrong", "wrong"}; }), &kept);
  EXPECT_EQ(kept.head, status_text(*before).head);
}

TEST_F(StatusTest, AccountShowsLockedPayoutsUntilTheyMature) {
  const std::string miner = keypair(4).address;
  std::vector<Block> chain{genesis_block()};
  chain.push_back(mine_next(chain, miner));
  chain.push_back(mine_next(chain, miner));
  for (int h = 3; h <= 11; ++h) chain.push_back(mine_next(chain, keypair(5).address));
  NodeState s = state_with(std::vector<Block>(chain.begin(), chain.begin() + 3));
  JsonValue two = account_info(*s.published->get(), miner);
  EXPECT_EQ(u64(two, "balance_atoms"), 0u);
  EXPECT_EQ(u64(two, "locked_atoms"), 2 * BLOCK_SUBSIDY_ATOMS);
  EXPECT_EQ(*field(two, "address").as_string(), miner);

  for (std::size_t i = 3; i < chain.size(); ++i) ASSERT_TRUE(submit_block(s, chain[i]).has_value());
  JsonValue later = account_info(*s.published->get(), miner);  // block 11 matured block 1's payout
  EXPECT_EQ(u64(later, "balance_atoms"), BLOCK_SUBSIDY_ATOMS);
  EXPECT_EQ(u64(later, "locked_atoms"), BLOCK_SUBSIDY_ATOMS);
  EXPECT_EQ(u64(later, "nonce"), 0u);
  JsonValue stranger = account_info(*s.published->get(), keypair(9).address);
  EXPECT_EQ(u64(stranger, "balance_atoms") + u64(stranger, "locked_atoms") + u64(stranger, "nonce"), 0u);
}

}  // namespace
}  // namespace zuv::node
