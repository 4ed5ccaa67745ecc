#include "cli/mine_command.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/consensus/block_id.hpp"
#include "core/consensus/chain.hpp"
#include "core/consensus/genesis.hpp"
#include "core/json/json_writer.hpp"
#include "core/tests/consensus_fixture.hpp"
#include "net/tests/test_http_server.hpp"

namespace zuv::cli {
namespace {

using net::testing::http_reply;
using net::testing::kResetAnswer;
using net::testing::RecordedRequest;
using net::testing::TestHttpServer;

const std::string kParent = block_id(genesis_block());
const std::string kOtherTip = std::string(64, 'e');

std::string status_with_tip(const std::string& tip) { return http_reply(200, "{\"tip\":\"" + tip + "\"}"); }

Block found_block() {
  Block b = genesis_block();
  b.height = 1;
  b.parent = kParent;
  return b;
}

// A stand-in node: block posts are answered from `posts` in turn (the last
// one repeats), /status with `status`, a template request with `block`
// after `template_resets` requests it resets; every request is counted.
struct StandIn {
  StandIn(std::vector<std::string> post_replies, std::string status_reply, std::string template_reply = "",
          int resets = 0)
      : posts(std::move(post_replies)),
        status(std::move(status_reply)),
        block(std::move(template_reply)),
        template_resets(resets) {}

  const std::vector<std::string> posts;
  const std::string status;
  const std::string block;
  const int template_resets;
  std::atomic<int> post_count{0}, status_count{0}, template_count{0};
  TestHttpServer server{[this](const RecordedRequest& r) {
    const std::string line = r.request_line();
    if (line.starts_with("GET /status ")) {
      ++status_count;
      return status;
    }
    if (line.starts_with("GET /template/") && !block.empty()) {
      if (template_count++ < template_resets) return kResetAnswer;
      return http_reply(200, block);
    }
    if (line.starts_with("POST /blocks ")) {
      const auto n = static_cast<std::size_t>(post_count++);
      return posts[std::min(n, posts.size() - 1)];
    }
    return http_reply(404, "");
  }};
};

const std::string k503 = http_reply(503, "Server busy: too many blocks and transactions are waiting; try again later");
const std::string kAccepted = http_reply(200, R"({"accepted":true})");
const std::string kRefused = http_reply(400, R"({"error":"invalid PoW"})");

// A found block survives a busy node for as long as its template is fresh:
// the node's tip is still its parent and the retries are younger than the
// freshness window.
TEST(PostFoundBlock, RetriesOnlyWhileTheTemplateIsFresh) {
  struct Case {
    const char* why;
    std::vector<std::string> posts;
    std::string status;
    std::chrono::milliseconds fresh_for;
    bool accepted;
    int posts_made;  // -1: more than one, bounded by the window
    bool told_by_tip = false;  // accepted because the tip is the block
  } cases[] = {
      {"busy twice, then accepted", {k503, k503, kAccepted}, status_with_tip(kParent), std::chrono::seconds(30), true,
       3},
      {"accepted at once: no status asked", {kAccepted}, status_with_tip(kParent), std::chrono::seconds(30), true, 1},
      {"refused outright: not posted again", {kRefused}, status_with_tip(kParent), std::chrono::seconds(30), false, 1},
      {"busy, then refused", {k503, kRefused}, status_with_tip(kParent), std::chrono::seconds(30), false, 2},
      {"busy, and the tip moved: stale", {k503, kAccepted}, status_with_tip(kOtherTip), std::chrono::seconds(30),
       false, 1},
      {"a status without a tip leaves the post to tell", {k503, kAccepted}, http_reply(500, "{}"),
       std::chrono::seconds(30), true, 2},
      {"busy past the window: stale", {k503}, status_with_tip(kParent), std::chrono::milliseconds(300), false, -1},
      {"reset twice, then accepted", {kResetAnswer, kResetAnswer, kAccepted}, status_with_tip(kParent),
       std::chrono::seconds(30), true, 3},
      {"reset, and the tip is the block: the lost answer was a yes", {kResetAnswer, kRefused},
       status_with_tip(block_id(found_block())), std::chrono::seconds(30), true, 1, true},
      {"reset, and the tip moved: stale", {kResetAnswer, kAccepted}, status_with_tip(kOtherTip),
       std::chrono::seconds(30), false, 1},
      {"reset past the window: stale", {kResetAnswer}, status_with_tip(kParent), std::chrono::milliseconds(300),
       false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    StandIn node(c.posts, c.status);
    auto client = net::NodeClient::create(node.server.url(), "node-token");
    ASSERT_TRUE(client.has_value());
    const BlockRetry retry{std::chrono::milliseconds(10), std::chrono::milliseconds(40), c.fresh_for};
    auto posted = post_found_block(*client, found_block(), retry);
    ASSERT_TRUE(posted.has_value()) << posted.error().message;
    EXPECT_EQ(*posted, c.accepted);
    if (c.posts_made >= 0) {
      EXPECT_EQ(node.post_count.load(), c.posts_made);
    } else {
      EXPECT_GT(node.post_count.load(), 1);
      EXPECT_LT(node.post_count.load(), 300 / 10);
    }
    for (const auto& r : node.server.requests()) {
      if (r.request_line().starts_with("POST")) {
        EXPECT_EQ(r.body, block_json(found_block()));
      }
    }
    // At most one status question between two posts.
    if (c.posts_made > 0) {
      EXPECT_LE(node.status_count.load(), c.posts_made - 1 + (c.accepted && !c.told_by_tip ? 0 : 1));
    }
  }
}

// A node that cannot be reached at all (nothing listens on its port, or it
// never answers): the found block is posted again until the window closes,
// then given up, and the command is not ended by it.
TEST(PostFoundBlock, RefusedAndTimedOutPostsAreRetriedForTheWindow) {
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(probe);  // bound, never listened: connections to it are refused
  StandIn silent({""}, status_with_tip(kParent));  // holds every post unanswered
  struct Case {
    const char* why;
    std::string url;
    std::chrono::milliseconds timeout;
  } cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), std::chrono::seconds(5)},
      {"timed out", silent.server.url(), std::chrono::milliseconds(100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto client = net::NodeClient::create(c.url, "node-token", {.timeout = c.timeout});
    ASSERT_TRUE(client.has_value());
    const auto start = std::chrono::steady_clock::now();
    auto posted = post_found_block(*client, found_block(), {std::chrono::milliseconds(10), std::chrono::milliseconds(40),
                                                            std::chrono::milliseconds(400)});
    ASSERT_TRUE(posted.has_value()) << posted.error().message;
    EXPECT_FALSE(*posted);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)) << "posted again, not given up";
  }
  EXPECT_GE(silent.post_count.load(), 2);
}

// The whole command against a node that is busy once: the block found in
// the round is posted again and counted accepted, not thrown away.
TEST(PostFoundBlock, TheMinerKeepsAFoundBlockThroughA503) {
  const std::string miner = testing::keypair(1).address;
  auto tmpl = next_block_template(std::vector<Block>{genesis_block()}, miner, {}, genesis_block().timestamp + 120);
  ASSERT_TRUE(tmpl.has_value());
  ASSERT_EQ(tmpl->difficulty, 1u) << "every nonce meets the first block's difficulty";
  StandIn node({k503, kAccepted}, status_with_tip(kParent), block_json(*tmpl));
  Mine mine;
  mine.address = miner;
  mine.node = node.server.url();
  mine.token = "node-token";
  mine.blocks = 1;
  mine.interval = 0;
  mine.threads = 1;
  mine.cpu_percent = 100;
  ::testing::internal::CaptureStdout();
  auto ran = run_mine(mine);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  EXPECT_EQ(node.template_count.load(), 1) << "one round: the found block was accepted on its second post";
  EXPECT_EQ(node.post_count.load(), 2);
  EXPECT_NE(out.find(" accepted=1 rejected=0 "), std::string::npos) << out;
}

// The whole command against a node that resets the first template requests
// and the first post: it asks again instead of ending, and keeps the block.
TEST(PostFoundBlock, TheMinerOutlastsResetConnections) {
  const std::string miner = testing::keypair(1).address;
  auto tmpl = next_block_template(std::vector<Block>{genesis_block()}, miner, {}, genesis_block().timestamp + 120);
  ASSERT_TRUE(tmpl.has_value());
  StandIn node({kResetAnswer, kAccepted}, status_with_tip(kParent), block_json(*tmpl), 2);
  Mine mine;
  mine.address = miner;
  mine.node = node.server.url();
  mine.token = "node-token";
  mine.blocks = 1;
  mine.interval = 0;
  mine.threads = 1;
  mine.cpu_percent = 100;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto ran = run_mine(mine);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  EXPECT_EQ(node.template_count.load(), 3) << "two resets, then the template";
  EXPECT_EQ(node.post_count.load(), 2);
  EXPECT_NE(out.find(" accepted=1 rejected=0 "), std::string::npos) << out;
  EXPECT_NE(err.find("node unreachable ("), std::string::npos) << err;
  EXPECT_EQ(err.find("node unreachable (", err.find("node unreachable (") + 1), std::string::npos)
      << "one line for one run of failures: " << err;
}

}  // namespace
}  // namespace zuv::cli
