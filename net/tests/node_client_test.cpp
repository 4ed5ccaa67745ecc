#include "net/node_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/consensus/genesis.hpp"
#include "core/json/json_writer.hpp"
#include "net/tests/test_http_server.hpp"

namespace zuv::net {
namespace {

using testing::http_reply;
using testing::RecordedRequest;
using testing::TestHttpServer;

NodeClient client_for(const std::string& url) {
  auto client = NodeClient::create(url, "node-token");
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

// Every request goes to the origin of the configured URL, with the token,
// and is read as its own record type.
TEST(NodeClient, EachRequestHasItsRouteAndRecordType) {
  const Block genesis = genesis_block();
  TestHttpServer server([&](const RecordedRequest& r) {
    const std::string line = r.request_line();
    if (line.starts_with("GET /status ")) return http_reply(200, R"({"network":"zuv-shielded-devnet-2","height":0})");
    if (line.starts_with("GET /chain ")) return http_reply(200, "[" + block_json(genesis) + "]");
    if (line.starts_with("GET /mempool ")) return http_reply(200, "[]");
    if (line.starts_with("GET /template/zuvdev2abc ")) return http_reply(200, block_json(genesis));
    if (line.starts_with("GET /template/elsewhere ")) return http_reply(200, "{\"network\":1}");
    return http_reply(404, "");
  });
  NodeClient node = client_for(server.url("/#ignored"));
  auto status = node.status();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->dump(), R"({"height":0,"network":"zuv-shielded-devnet-2"})");
  auto chain = node.chain();
  ASSERT_TRUE(chain) << chain.error().message;
  EXPECT_EQ(*chain, std::vector<Block>{genesis});
  auto pool = node.mempool();
  ASSERT_TRUE(pool) << pool.error().message;
  EXPECT_TRUE(pool->empty());
  auto block = node.block_template("zuvdev2abc");
  ASSERT_TRUE(block) << block.error().message;
  EXPECT_EQ(*block, genesis);
  for (const auto& r : server.requests()) EXPECT_TRUE(r.has_header_line("authorization: Bearer node-token"));
  EXPECT_EQ(server.requests().size(), 4u);

  // A reply of the wrong shape is the JSON reader's message with its place.
  auto wrong = client_for(server.url()).block_template("elsewhere");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "invalid type: integer `1`, expected a string at line 1 column 12");
}

TEST(NodeClient, RefusedUrlsSendNothing) {
  TestHttpServer server([](const RecordedRequest&) { return http_reply(200, "[]"); });
  NodeClient node = client_for("http://localhost:" + std::to_string(server.port()));
  EXPECT_EQ(node.chain().error().message, "invalid IP address syntax");
  EXPECT_EQ(node.status().error().message, "invalid IP address syntax");
  EXPECT_EQ(node.post_block(genesis_block()).error().message, "invalid IP address syntax");
  EXPECT_EQ(node.post_transaction(Transaction{}).error().message, "invalid IP address syntax");
  EXPECT_TRUE(server.requests().empty());
}

// The miner's reading of its block post: only a 2xx reply saying
// "accepted": true counts; a refusal status is a rejection, not an error,
// and a 503 is told apart as a busy node.
TEST(NodeClient, BlockPostOutcomes) {
  using Answer = NodeClient::BlockAnswer;
  struct Case {
    const char* why;
    std::string reply;
    bool accepted;
    std::string error;  // non-empty: the post fails with it
    Answer answer = Answer::not_accepted;
  };
  const Case cases[] = {
      {"accepted", http_reply(200, R"({"accepted":true})"), true, "", Answer::accepted},
      {"not accepted", http_reply(200, R"({"accepted":false})"), false, ""},
      {"no verdict", http_reply(201, R"({"id":"x"})"), false, ""},
      {"a verdict of another type", http_reply(200, R"({"accepted":"true"})"), false, ""},
      {"refused", http_reply(400, R"({"error":"invalid PoW"})"), false, ""},
      {"refused with a huge body", http_reply(400, std::string(kMaxReplyBytes + 1, ' ')), false, ""},
      {"busy", http_reply(503, "Server busy"), false, "", Answer::busy},
      {"another server error", http_reply(500, ""), false, ""},
      {"huge reply", http_reply(200, std::string(kMaxReplyBytes + 1, ' ')), false, "response too large"},
      {"not JSON", http_reply(200, "ok"), false, "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TestHttpServer server([&](const RecordedRequest&) { return c.reply; });
    NodeClient node = client_for(server.url());
    const Block block = genesis_block();
    auto posted = node.post_block(block);
    if (!c.error.empty()) {
      ASSERT_FALSE(posted);
      EXPECT_EQ(posted.error().message, c.error);
      auto answer = node.post_block_answer(block);
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(posted) << posted.error().message;
    EXPECT_EQ(*posted, c.accepted);
    auto answer = node.post_block_answer(block);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, c.answer);
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].request_line(), "POST /blocks HTTP/1.1");
    EXPECT_TRUE(reqs[0].has_header_line("content-type: application/json"));
    EXPECT_EQ(reqs[0].body, block_json(block));
  }
}

}  // namespace
}  // namespace zuv::net
