#include <gtest/gtest.h>

#include <algorithm>

#include "core/consensus/block_id.hpp"
#include "core/consensus/chain.hpp"
#include "core/consensus/genesis.hpp"
#include "net/node_client.hpp"
#include "node/tests/foreign_listener.hpp"
#include "tests/e2e/node_cluster.hpp"

namespace zuv::e2e {
namespace {

using namespace std::chrono_literals;

// Mines `blocks` on a node that runs alone, then stops it: its database
// keeps a private fork for a later start with peers.
void mine_alone(TestNode& node, int blocks) {
  node.start();
  ASSERT_TRUE(node.started()) << node.error_output();
  const auto mined = node.mine(blocks, fresh_miner_address());
  ASSERT_EQ(mined.status, 0) << mined.out << mined.err;
  node.stop();
}

TEST(PeerSync, ThreeNodesConvergeOnTheChainWithMoreWork) {
  TempDir dir;
  const std::string token = random_token();
  TestNode a(dir, "a", token), b(dir, "b", token), c(dir, "c", token);
  mine_alone(a, 5);
  mine_alone(b, 3);
  a.start();
  const std::string long_tip = a.tip();
  const std::uint64_t long_height = a.number("height");
  a.stop();
  ASSERT_EQ(long_height, 5u);

  a.start({b.url(), c.url()});
  b.start({a.url(), c.url()});
  c.start({a.url(), b.url()});
  ASSERT_TRUE(a.started() && b.started() && c.started());
  EXPECT_TRUE(eventually([&] { return all_at({&a, &b, &c}, long_tip); }))
      << a.tip() << " " << b.tip() << " " << c.tip();
  EXPECT_EQ(b.number("height"), 5u);
  EXPECT_TRUE(eventually([&] {
    return a.number("connected_peers") == 2 && b.number("connected_peers") == 2 && c.number("connected_peers") == 2;
  }));

  // A block mined on one of them reaches the others.
  const auto mined = c.mine(2, fresh_miner_address());
  ASSERT_EQ(mined.status, 0) << mined.err;
  const std::string new_tip = c.tip();
  EXPECT_NE(new_tip, long_tip);
  EXPECT_TRUE(eventually([&] { return all_at({&a, &b, &c}, new_tip); }));
  EXPECT_EQ(a.number("height"), 7u);
}

TEST(PeerSync, EqualWorkSettlesOnTheSmallerTipId) {
  TempDir dir;
  const std::string token = random_token();
  TestNode a(dir, "a", token), b(dir, "b", token);
  mine_alone(a, 3);
  mine_alone(b, 3);
  a.start();
  b.start();
  const std::string tip_a = a.tip(), tip_b = b.tip();
  const std::string work_a = TestNode::text_of(a.get("/status"), "chain_work");
  const std::string work_b = TestNode::text_of(b.get("/status"), "chain_work");
  a.stop();
  b.stop();
  ASSERT_NE(tip_a, tip_b);
  ASSERT_EQ(work_a, work_b);

  a.start({b.url()});
  b.start({a.url()});
  const std::string smaller = std::min(tip_a, tip_b);
  EXPECT_TRUE(eventually([&] { return all_at({&a, &b}, smaller); })) << a.tip() << " " << b.tip();
  // Settled: a few more passes change nothing.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(all_at({&a, &b}, smaller));
}

// Peers that refuse our token or do not answer are visited but never
// counted; a peer on another network is covered by the node's unit tests.
TEST(PeerSync, OnlyAPeerThatTakesOurTokenCounts) {
  TempDir dir;
  const std::string token = random_token();
  TestNode ours(dir, "ours", token), same(dir, "same", token), other_token(dir, "other", random_token());
  same.start();
  other_token.start();
  // The trailing slash is accepted at start-up; requests still go to the
  // peer's origin followed by the route.
  ours.start({same.url() + "/", other_token.url(), "http://127.0.0.1:" + std::to_string(free_port())});
  ASSERT_TRUE(same.started() && other_token.started() && ours.started());
  EXPECT_TRUE(eventually([&] { return ours.number("connected_peers") == 1; }));
  std::this_thread::sleep_for(5s);  // two more passes
  EXPECT_EQ(ours.number("connected_peers"), 1u);
  EXPECT_EQ(ours.number("configured_peers"), 3u);
  // The other-token node has no way to count us either.
  EXPECT_EQ(other_token.number("connected_peers"), 0u);
}

int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
  return n;
}

// While a peer is down, another user id listens on its port: the node
// connects on every pass and sends not a byte there (so not its token),
// and says so once on standard error. Once the node's own user serves the
// port again, the node syncs with it.
TEST(PeerSync, AListenerOfAnotherUserOnAPeersPortGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "listening as another user id needs root";
  TempDir dir;
  const std::string token = random_token();
  TestNode peer(dir, "peer", token), ours(dir, "ours", token);
  mine_alone(peer, 2);
  const int port = std::stoi(peer.url().substr(peer.url().rfind(':') + 1));
  const uid_t other = zuv::testing::ForeignListener::unused_uid();
  {
    zuv::testing::ForeignListener foreign(other, port);
    ASSERT_TRUE(foreign.listening());
    ours.start({peer.url()});
    ASSERT_TRUE(ours.started());
    // Three passes, 2 seconds apart.
    EXPECT_TRUE(eventually([&] { return foreign.connections() >= 3; })) << foreign.connections();
    EXPECT_EQ(foreign.bytes(), 0u);
  }
  const std::string said = ours.error_output();
  EXPECT_EQ(occurrences(said, "peer " + peer.url() +
                                  " skipped, no token sent: its listening socket belongs to user id " +
                                  std::to_string(other) + ", not to this node's user (0) or root\n"),
            1)
      << said;
  EXPECT_EQ(occurrences(said, "\n"), 1) << said;

  peer.start();
  ASSERT_TRUE(peer.started());
  const std::string tip = peer.tip();
  EXPECT_TRUE(eventually([&] { return ours.tip() == tip && ours.number("connected_peers") == 1; }));
  EXPECT_EQ(ours.number("height"), 2u);
  EXPECT_EQ(ours.error_output(), said);
}

// A long peer chain is replayed while the node keeps answering.
TEST(PeerSync, StatusAnswersWithinASecondDuringAPeerReplay) {
  constexpr int kBlocks = 300;
  TempDir dir;
  const std::string token = random_token();
  TestNode source(dir, "source", token), fresh(dir, "fresh", token);
  source.start();
  ASSERT_TRUE(source.started());
  {
    // Blocks 120 seconds apart keep the difficulty at its start, so they are
    // quick to find; they are posted like any miner's.
    std::vector<Block> chain{genesis_block()};
    const std::string miner = fresh_miner_address();
    auto client = net::NodeClient::create(source.url(), token);
    ASSERT_TRUE(client.has_value());
    for (int h = 1; h <= kBlocks; ++h) {
      auto block = next_block_template(chain, miner, {}, chain.back().timestamp + 120);
      ASSERT_TRUE(block.has_value());
      while (!check_proof_of_work(*block)) ++block->nonce;
      auto accepted = client->post_block(*block);
      ASSERT_TRUE(accepted.has_value() && *accepted) << h;
      chain.push_back(std::move(*block));
    }
  }
  const std::string tip = source.tip();
  ASSERT_EQ(source.number("height"), static_cast<std::uint64_t>(kBlocks));

  fresh.start({source.url()});
  ASSERT_TRUE(fresh.started());
  int answers = 0;
  std::chrono::milliseconds slowest{0};
  for (;;) {
    const auto t0 = std::chrono::steady_clock::now();
    auto status = fresh.get("/status", 1s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    ASSERT_TRUE(status.has_value()) << "no status within a second after " << answers << " answers";
    slowest = std::max(slowest, took);
    ++answers;
    if (TestNode::text_of(status, "tip") == tip) break;
    ASSERT_LT(answers, 2000) << "the chain never arrived";
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(fresh.number("height"), static_cast<std::uint64_t>(kBlocks));
  EXPECT_LT(slowest, 1000ms);
  std::printf("status answered %d times during the replay, slowest %lld ms\n", answers,
              static_cast<long long>(slowest.count()));
}

}  // namespace
}  // namespace zuv::e2e
