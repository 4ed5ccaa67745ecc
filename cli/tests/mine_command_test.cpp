#include "cli/mine_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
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
using net::testing::kCloseAnswer;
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

// A stand-in node on loopback. Each route answers from its list in turn (the
// last answer repeats): block posts from `posts` (the first after
// `first_post_delay`), /status from `statuses`, template requests from
// `templates`; /chain with `chain` (404 when empty). Every request is counted.
struct StandIn {
  StandIn(std::vector<std::string> post_replies, std::vector<std::string> status_replies,
          std::vector<std::string> template_replies = {http_reply(404, "")}, std::string chain_reply = "",
          std::chrono::milliseconds delay = {})
      : posts(std::move(post_replies)),
        statuses(std::move(status_replies)),
        templates(std::move(template_replies)),
        chain(std::move(chain_reply)),
        first_post_delay(delay) {}

  static const std::string& next(const std::vector<std::string>& replies, std::atomic<int>& count) {
    const auto n = static_cast<std::size_t>(count++);
    return replies[std::min(n, replies.size() - 1)];
  }

  const std::vector<std::string> posts, statuses, templates;
  const std::string chain;
  const std::chrono::milliseconds first_post_delay;
  std::atomic<int> post_count{0}, status_count{0}, template_count{0}, chain_count{0};
  TestHttpServer server{[this](const RecordedRequest& r) {
    const std::string line = r.request_line();
    if (line.starts_with("GET /status ")) return next(statuses, status_count);
    if (line.starts_with("GET /template/")) return next(templates, template_count);
    if (line.starts_with("GET /chain ")) {
      ++chain_count;
      return chain.empty() ? http_reply(404, "") : http_reply(200, chain);
    }
    if (line.starts_with("POST /blocks ")) {
      if (post_count.load() == 0) std::this_thread::sleep_for(first_post_delay);
      return next(posts, post_count);
    }
    return http_reply(404, "");
  }};
};

const std::string k503 = http_reply(503, "Server busy: too many blocks and transactions are waiting; try again later");
const std::string kAccepted = http_reply(200, R"({"accepted":true})");
const std::string kRefused = http_reply(400, R"({"error":"invalid PoW"})");
const std::string kStatus500 = http_reply(500, "{}");

// A chain whose block at height 1 is `b`.
std::string chain_holding(const Block& b) { return "[" + block_json(genesis_block()) + "," + block_json(b) + "]"; }

// Short pauses and windows for the tests; the program's are 250 ms to 2 s and 30 s.
BlockRetry short_retry(std::chrono::milliseconds fresh_for = std::chrono::seconds(30),
                       std::chrono::milliseconds retry_for = std::chrono::milliseconds(400)) {
  return {std::chrono::milliseconds(10), std::chrono::milliseconds(40), fresh_for, retry_for};
}

// A found block survives a busy node for as long as its template is fresh
// (the node's tip is still its parent and the retries are younger than the
// freshness window), and a connection the node dropped unanswered for the
// retry window; a post made again counts as accepted when the node holds
// the block.
TEST(PostFoundBlock, RetriesBusyAndDroppedPostsAndAsksTheNodeWhatItHolds) {
  enum Outcome { accepted, not_accepted, error };
  const std::string found_id = block_id(found_block());
  struct Case {
    const char* why;
    std::vector<std::string> posts;
    std::vector<std::string> statuses;
    std::chrono::milliseconds fresh_for;
    Outcome outcome;
    int posts_made;  // -1: more than one, bounded by the window
    int statuses_asked = -1;  // -1: not checked
    std::string chain = "";
  } cases[] = {
      {"busy twice, then accepted", {k503, k503, kAccepted}, {status_with_tip(kParent)}, std::chrono::seconds(30),
       accepted, 3, 2},
      {"accepted at once: no status asked", {kAccepted}, {status_with_tip(kParent)}, std::chrono::seconds(30),
       accepted, 1, 0},
      {"refused outright: not posted again, nothing asked", {kRefused}, {status_with_tip(found_id)},
       std::chrono::seconds(30), not_accepted, 1, 0},
      {"busy, then refused", {k503, kRefused}, {status_with_tip(kParent)}, std::chrono::seconds(30), not_accepted,
       2, 1},
      {"busy, and the tip moved: stale", {k503, kAccepted}, {status_with_tip(kOtherTip)}, std::chrono::seconds(30),
       not_accepted, 1, 1},
      {"a status without a tip leaves the post to tell", {k503, kAccepted}, {kStatus500}, std::chrono::seconds(30),
       accepted, 2, 1},
      {"busy past the window: stale", {k503}, {status_with_tip(kParent)}, std::chrono::milliseconds(300),
       not_accepted, -1},
      {"reset twice, then accepted", {kResetAnswer, kResetAnswer, kAccepted}, {status_with_tip(kParent)},
       std::chrono::seconds(30), accepted, 3, 2},
      {"closed unanswered, then accepted", {kCloseAnswer, kAccepted}, {status_with_tip(kParent)},
       std::chrono::seconds(30), accepted, 2, 1},
      {"reset, and the tip is the block: the lost answer was a yes", {kResetAnswer, kRefused},
       {status_with_tip(found_id)}, std::chrono::seconds(30), accepted, 1, 1},
      {"reset, the tip unread, posted again and refused: the tip is the block", {kResetAnswer, kRefused},
       {kStatus500, status_with_tip(found_id)}, std::chrono::seconds(30), accepted, 2, 2},
      {"reset, posted again and refused: the chain holds it under a later tip", {kResetAnswer, kRefused},
       {status_with_tip(kParent), status_with_tip(kOtherTip)}, std::chrono::seconds(30), accepted, 2, 2,
       chain_holding(found_block())},
      {"reset, and the tip moved past another block: not accepted", {kResetAnswer, kAccepted},
       {status_with_tip(kOtherTip)}, std::chrono::seconds(30), not_accepted, 1, 1,
       chain_holding(genesis_block())},
      {"reset, and the tip moved, the chain unread: not accepted", {kResetAnswer, kAccepted},
       {status_with_tip(kOtherTip)}, std::chrono::seconds(30), not_accepted, 1, 1},
      {"reset, then busy while the tip moved on: the chain tells", {kResetAnswer, k503},
       {status_with_tip(kParent), status_with_tip(kParent), status_with_tip(kParent), status_with_tip(kOtherTip)},
       std::chrono::seconds(30), accepted, 4, 4, chain_holding(found_block())},
      {"reset, then busy past the window: stale", {kResetAnswer, k503}, {status_with_tip(kParent)},
       std::chrono::milliseconds(300), not_accepted, -1},
      {"reset past the retry window: the error", {kResetAnswer}, {status_with_tip(kParent)},
       std::chrono::seconds(30), error, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    StandIn node(c.posts, c.statuses, {http_reply(404, "")}, c.chain);
    auto client = net::NodeClient::create(node.server.url(), "node-token");
    ASSERT_TRUE(client.has_value());
    int told = 0;
    auto posted = post_found_block(*client, found_block(), short_retry(c.fresh_for),
                                   [&](const Error&) { ++told; });
    if (c.outcome == error) {
      ASSERT_FALSE(posted.has_value());
      EXPECT_TRUE(posted.error().message.starts_with(net::kSendErrorPrefix)) << posted.error().message;
    } else {
      ASSERT_TRUE(posted.has_value()) << posted.error().message;
      EXPECT_EQ(*posted, c.outcome == accepted);
    }
    if (c.posts_made >= 0) {
      EXPECT_EQ(node.post_count.load(), c.posts_made);
    } else {
      EXPECT_GT(node.post_count.load(), 1);
      EXPECT_LT(node.post_count.load(), 400 / 10);
    }
    if (c.statuses_asked >= 0) {
      EXPECT_EQ(node.status_count.load(), c.statuses_asked);
    }
    EXPECT_EQ(told, c.posts[0] == kResetAnswer || c.posts[0] == kCloseAnswer ? 1 : 0)
        << "one note for one run of dropped posts";
    for (const auto& r : node.server.requests()) {
      if (r.request_line().starts_with("POST")) {
        EXPECT_EQ(r.body, block_json(found_block()));
      }
    }
  }
}

// A post that cannot be sent (nothing listens on the port) or that gets no
// answer within the request's time-out is the error at once: it is not
// posted again, as the node may be working on it.
TEST(PostFoundBlock, RefusedAndTimedOutPostsAreTheError) {
  std::string closed;
  {
    StandIn gone({kAccepted}, {status_with_tip(kParent)});
    closed = gone.server.url();
  }
  StandIn silent({""}, {status_with_tip(kParent)});  // holds every post unanswered
  struct Case {
    const char* why;
    std::string url;
    std::chrono::milliseconds timeout;
    net::SendFailure failure;
  } cases[] = {
      {"refused", closed, std::chrono::seconds(5), net::SendFailure::refused},
      {"timed out", silent.server.url(), std::chrono::milliseconds(300), net::SendFailure::timed_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto client = net::NodeClient::create(c.url, "node-token", {.timeout = c.timeout});
    ASSERT_TRUE(client.has_value());
    auto posted = post_found_block(*client, found_block(), short_retry());
    ASSERT_FALSE(posted.has_value());
    EXPECT_TRUE(posted.error().message.starts_with(net::kSendErrorPrefix)) << posted.error().message;
    EXPECT_EQ(client->last_send_failure(), c.failure);
  }
  EXPECT_EQ(silent.post_count.load(), 1);
  EXPECT_EQ(silent.status_count.load(), 0);
}

// The whole command against a stand-in node, with short pauses and windows.
struct MineRun {
  Result<void> ran;
  std::string out, err;
  std::chrono::milliseconds took;
};

MineRun run_mine_against(const std::string& url, std::uint64_t blocks,
                         std::chrono::milliseconds request_timeout = std::chrono::seconds(10)) {
  Mine mine;
  mine.address = testing::keypair(1).address;
  mine.node = url;
  mine.token = "node-token";
  mine.blocks = blocks;
  mine.interval = 0;
  mine.threads = 1;
  mine.cpu_percent = 100;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  auto ran = run_mine(mine, {.request_timeout = request_timeout, .retry = short_retry()});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  return {std::move(ran), std::move(out), std::move(err), took};
}

// The first block's template, at difficulty 1, and the block the one worker
// finds on it (nonce 0).
struct FirstBlock {
  Block tmpl;
  std::string reply, id;  // the template's 200 answer; the found block's id
  FirstBlock() {
    auto t = next_block_template(std::vector<Block>{genesis_block()}, testing::keypair(1).address, {},
                                 genesis_block().timestamp + 120);
    EXPECT_TRUE(t.has_value());
    tmpl = *t;
    EXPECT_EQ(tmpl.difficulty, 1u) << "every nonce meets the first block's difficulty";
    reply = http_reply(200, block_json(tmpl));
    Block found = tmpl;
    found.nonce = 0;
    id = block_id(found);
  }
};

// A template request that fails ends the command at once with its error, in
// the first round as in a later one; a busy node (503) or a dropped
// connection is asked again, for the retry window only.
TEST(MineCommand, AFailedTemplateRequestEndsTheCommand) {
  const FirstBlock first;
  std::string closed;
  {
    StandIn gone({kAccepted}, {status_with_tip(kParent)});
    closed = gone.server.url();
  }
  struct Case {
    const char* why;
    std::vector<std::string> templates;
    std::string error_start;
    int requests;  // -1: more than one, bounded by the window
    std::uint64_t blocks = 1;
    std::string out = "";
  } cases[] = {
      {"a 400", {http_reply(400, "")}, "HTTP status client error (400 Bad Request) for url (", 1},
      {"a 500", {http_reply(500, "")}, "HTTP status server error (500 Internal Server Error) for url (", 1},
      {"a reply that is not a block", {http_reply(200, "{}")}, "", 1},
      {"never answered", {""}, std::string(net::kSendErrorPrefix), 1},
      {"in the second round", {first.reply, http_reply(400, "")}, "HTTP status client error (400 ", 2, 2,
       " accepted=1 rejected=0 "},
      {"busy past the window", {k503}, "HTTP status server error (503 Service Unavailable) for url (", -1},
      {"reset past the window", {kResetAnswer}, std::string(net::kSendErrorPrefix), -1},
      {"closed past the window", {kCloseAnswer}, std::string(net::kSendErrorPrefix), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    StandIn node({kAccepted}, {status_with_tip(kParent)}, c.templates);
    const auto r = run_mine_against(node.server.url(), c.blocks, std::chrono::seconds(1));
    ASSERT_FALSE(r.ran.has_value()) << r.out;
    EXPECT_FALSE(r.ran.error().message.empty());
    EXPECT_TRUE(r.ran.error().message.starts_with(c.error_start)) << r.ran.error().message;
    if (c.requests >= 0) {
      EXPECT_EQ(node.template_count.load(), c.requests);
      EXPECT_EQ(r.err, "") << "no note without asking again";
    } else {
      EXPECT_GT(node.template_count.load(), 1);
      EXPECT_LT(node.template_count.load(), 400 / 10);
      EXPECT_EQ(r.err, r.ran.error().message + "; asking again\n") << "one note for one run";
    }
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
  }

  // Nothing listens on the port: the first request's error, at once.
  const auto r = run_mine_against(closed, 1);
  ASSERT_FALSE(r.ran.has_value());
  EXPECT_TRUE(r.ran.error().message.starts_with(std::string(net::kSendErrorPrefix) + closed + "/template/"))
      << r.ran.error().message;
  EXPECT_LT(r.took, std::chrono::seconds(1));
  EXPECT_EQ(r.out + r.err, "");
}

// Found blocks through slow, busy, dropping and refusing nodes: each found
// block is counted once, the command ends after the asked number of
// accepted blocks, and a post that cannot end well is the command's error.
TEST(MineCommand, EachFoundBlockIsCountedOnce) {
  const FirstBlock first;
  struct Case {
    const char* why;
    std::vector<std::string> templates;
    std::vector<std::string> posts;
    std::vector<std::string> statuses;
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds first_post_delay;
    std::string result;  // the last statistics line's counts, or the error's start
    int template_requests;
    int posts_made;  // -1: more than one, bounded by the window
    int notes = 0;  // "asking again" lines on standard error: one per run of requests made again
    std::int64_t rounds = 1;
  } cases[] = {
      // The time-out is long against the answer's wait: one post, no second block.
      {"the first post answered late", {first.reply}, {kAccepted}, {status_with_tip(kParent)},
       std::chrono::seconds(10), std::chrono::milliseconds(1'200), "accepted=1 rejected=0", 1, 1},
      {"busy once", {first.reply}, {k503, kAccepted}, {status_with_tip(kParent)}, std::chrono::seconds(10), {},
       "accepted=1 rejected=0", 1, 2},
      {"the template busy once", {k503, first.reply}, {kAccepted}, {status_with_tip(kParent)},
       std::chrono::seconds(10), {}, "accepted=1 rejected=0", 2, 1, 1},
      {"the template reset once", {kResetAnswer, first.reply}, {kAccepted}, {status_with_tip(kParent)},
       std::chrono::seconds(10), {}, "accepted=1 rejected=0", 2, 1, 1},
      {"the template reset twice and the post once", {kResetAnswer, kResetAnswer, first.reply},
       {kResetAnswer, kAccepted}, {status_with_tip(kParent)}, std::chrono::seconds(10), {},
       "accepted=1 rejected=0", 3, 2, 2},
      {"the post reset, then refused as the block is the tip", {first.reply}, {kResetAnswer, kRefused},
       {status_with_tip(kParent), status_with_tip(first.id)}, std::chrono::seconds(10), {}, "accepted=1 rejected=0",
       1, 2, 1},
      {"refused, then a second block accepted", {first.reply}, {kRefused, kAccepted}, {status_with_tip(kParent)},
       std::chrono::seconds(10), {}, "accepted=1 rejected=1", 2, 2, 0, 2},
      {"the post never answered", {first.reply}, {""}, {status_with_tip(kParent)}, std::chrono::seconds(1), {},
       std::string(net::kSendErrorPrefix), 1, 1},
      {"the post reset past the window", {first.reply}, {kResetAnswer}, {status_with_tip(kParent)},
       std::chrono::seconds(10), {}, std::string(net::kSendErrorPrefix), 1, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    StandIn node(c.posts, c.statuses, c.templates, "", c.first_post_delay);
    const auto r = run_mine_against(node.server.url(), 1, c.timeout);
    if (c.result.starts_with("accepted=")) {
      ASSERT_TRUE(r.ran.has_value()) << r.ran.error().message;
      EXPECT_NE(r.out.find(" " + c.result + " "), std::string::npos) << r.out;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), c.rounds) << "one line per round: " << r.out;
    } else {
      ASSERT_FALSE(r.ran.has_value()) << r.out;
      EXPECT_TRUE(r.ran.error().message.starts_with(c.result)) << r.ran.error().message;
      EXPECT_EQ(r.out, "") << "no round ended";
    }
    EXPECT_EQ(node.template_count.load(), c.template_requests);
    if (c.posts_made >= 0) {
      EXPECT_EQ(node.post_count.load(), c.posts_made);
    } else {
      EXPECT_GT(node.post_count.load(), 1);
      EXPECT_LT(node.post_count.load(), 400 / 10);
    }
    int notes = 0;
    for (auto at = r.err.find("; asking again\n"); at != std::string::npos; at = r.err.find("; asking again\n", at + 1))
      ++notes;
    EXPECT_EQ(notes, c.notes) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.notes) << r.err;
  }
}

}  // namespace
}  // namespace zuv::cli
