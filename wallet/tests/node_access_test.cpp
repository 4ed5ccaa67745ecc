#include "wallet/node_access.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/consensus/chain.hpp"
#include "core/consensus/genesis.hpp"
#include "core/json/json_writer.hpp"
#include "core/json/record_reader.hpp"
#include "net/http_client.hpp"
#include "net/tests/test_http_server.hpp"

namespace zuv::wallet {
namespace {

using net::testing::http_reply;
using net::testing::RecordedRequest;
using net::testing::TestHttpServer;

// The node's /chain reply: blocks as generic values (sorted keys).
std::string chain_reply(const std::vector<Block>& blocks) {
  JsonValue list = JsonValue::array();
  for (const auto& b : blocks) list.push(*block_to_json_value(b));
  return list.dump();
}

TEST(FetchChain, DownloadsFromTheNormalisedOriginAndReplays) {
  const std::vector<Block> chain{genesis_block()};
  TestHttpServer server([&](const RecordedRequest&) { return http_reply(200, chain_reply(chain)); });
  for (const std::string suffix : {"", "/", "/#fragment", "/./"}) {
    SCOPED_TRACE(suffix);
    const auto fetched = fetch_chain(server.url(suffix), "secret-token");
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->blocks, chain);
    const auto replayed = replay_chain(chain);
    ASSERT_TRUE(replayed);
    EXPECT_EQ(fetched->state, *replayed);
  }
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.request_line(), "GET /chain HTTP/1.1");
    EXPECT_TRUE(r.has_header_line("authorization: Bearer secret-token"));
  }
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST(FetchChain, RefusalsAreTheStepsOwnMessages) {
  Block other = genesis_block();
  other.timestamp += 1;
  struct Case {
    const char* why;
    std::string reply;
    std::string message;  // "URL" stands for the request's URL
  };
  const Case cases[] = {
      {"empty chain", http_reply(200, "[]"), "wrong genesis/chain length"},
      {"other genesis", http_reply(200, chain_reply({other})), "wrong genesis/chain length"},
      {"token refused", http_reply(401, "{\"error\":\"unauthorized\"}"),
       "HTTP status client error (401 Unauthorized) for url (URL)"},
      {"node failure", http_reply(500, ""), "HTTP status server error (500 Internal Server Error) for url (URL)"},
      {"not a list", http_reply(200, "{}"), read_record_json<std::vector<Block>>("{}").error().text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TestHttpServer server([&](const RecordedRequest&) { return c.reply; });
    const auto fetched = fetch_chain(server.url(), "t");
    ASSERT_FALSE(fetched);
    std::string want = c.message;
    if (const auto at = want.find("URL"); at != std::string::npos) want.replace(at, 3, server.url("/chain"));
    EXPECT_EQ(fetched.error().message, want);
  }
}

TEST(NodeAccess, RefusedUrlsSendNothing) {
  TestHttpServer server([](const RecordedRequest&) { return http_reply(200, "[]"); });
  const std::string port = std::to_string(server.port());
  const std::string refused[] = {"https://127.0.0.1:" + port, "http://localhost:" + port,
                                 "http://127.0.0.1:" + port + "/node", "http://user@127.0.0.1:" + port};
  const auto accept_all = [](const Transaction&) -> Result<void> { return {}; };
  for (const auto& url : refused) {
    EXPECT_FALSE(fetch_chain(url, "t")) << url;
    EXPECT_FALSE(submit_transaction(url, "t", Transaction{}, accept_all)) << url;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(SubmitTransaction, PostsDeclaredOrderJsonAndReturnsTheReply) {
  Transaction tx;
  tx.network = "zuv-shielded-devnet-2";
  tx.operation = Operation::Unshield{"zuvdev2abc", 5};
  tx.fee = 7;
  TestHttpServer server([](const RecordedRequest&) {
    return http_reply(200, R"({"id":"00ff","accepted":true})");
  });
  const auto accept_all = [](const Transaction&) -> Result<void> { return {}; };
  const auto reply = submit_transaction(server.url("/"), "tok", tx, accept_all);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->dump(), R"({"accepted":true,"id":"00ff"})");
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].request_line(), "POST /transactions HTTP/1.1");
  EXPECT_TRUE(reqs[0].has_header_line("authorization: Bearer tok"));
  EXPECT_TRUE(reqs[0].has_header_line("content-type: application/json"));
  EXPECT_EQ(reqs[0].body, transaction_json(tx));
}

TEST(SubmitTransaction, RefusalsAndUndecodableReplies) {
  const auto accept_all = [](const Transaction&) -> Result<void> { return {}; };
  struct Case {
    std::string reply;
    std::string message;
    std::string cause;
  };
  const Case cases[] = {
      {http_reply(400, R"({"error":"mempool full/duplicate"})", "Whatever"), "node rejected transaction (HTTP 400 Bad Request)", ""},
      {http_reply(401, R"({"error":"unauthorized"})"), "node rejected transaction (HTTP 401 Unauthorized)", ""},
      {http_reply(413, ""), "node rejected transaction (HTTP 413 Payload Too Large)", ""},
      {http_reply(302, ""), "node rejected transaction (HTTP 302 Found)", ""},
      {http_reply(599, ""), "node rejected transaction (HTTP 599 <unknown status code>)", ""},
      {http_reply(200, "accepted"), "error decoding response body", "expected value at line 1 column 1"},
      {http_reply(200, std::string(net::kMaxReplyBytes + 1, ' ')), "error decoding response body", "response too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + " " + c.cause);
    TestHttpServer server([&](const RecordedRequest&) { return c.reply; });
    const auto r = submit_transaction(server.url(), "t", Transaction{}, accept_all);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    if (!c.cause.empty()) {
      ASSERT_EQ(r.error().causes.size(), 1u);
      EXPECT_EQ(r.error().causes[0], c.cause);
    }
  }
}

TEST(SubmitTransaction, ATransactionFailingItsCheckIsNeverPosted) {
  TestHttpServer server([](const RecordedRequest&) { return http_reply(200, "{}"); });
  const auto refuse = [](const Transaction&) -> Result<void> { return fail("wrong network/fee"); };
  const auto r = submit_transaction(server.url(), "t", Transaction{}, refuse);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "wrong network/fee");
  // The default is the chain's own stateless check: an empty transaction fails it.
  EXPECT_FALSE(submit_transaction(server.url(), "t", Transaction{}));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace zuv::wallet
