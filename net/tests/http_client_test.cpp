#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/tests/test_http_server.hpp"

namespace zuv::net {
namespace {

using testing::http_reply;
using testing::RecordedRequest;
using testing::TestHttpServer;

HttpClient make_client(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  auto c = HttpClient::create({.timeout = timeout});
  EXPECT_TRUE(c);
  return std::move(*c);
}

// A reader for the generic download: the body's length, or a refusal.
Result<std::size_t> body_length(std::string_view body) {
  if (body.empty() || body.front() != '"') return fail("expected a JSON string");
  return body.size();
}

TEST(HttpClient, GetSendsBearerTokenAndReturnsTheBody) {
  TestHttpServer server([](const RecordedRequest&) { return http_reply(200, "\"hello\""); });
  auto client = make_client();
  const auto got = get_json_limited(client, server.url("/chain"), "tok-123", body_length);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, 7u);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].request_line(), "GET /chain HTTP/1.1");
  EXPECT_TRUE(reqs[0].has_header_line("authorization: Bearer tok-123"));
  // The reader's own refusal is passed on unchanged.
  const auto bad = get_json_limited(client, server.url("/chain"), "t", [](std::string_view) -> Result<int> {
    return fail("missing field `network` at line 1 column 2");
  });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "missing field `network` at line 1 column 2");
}

TEST(HttpClient, RefusalStatusesNameCodeStandardPhraseAndUrl) {
  struct Case {
    int status;
    std::string message;  // empty: the body is read
  };
  const Case cases[] = {
      {401, "HTTP status client error (401 Unauthorized) for url (URL)"},
      {404, "HTTP status client error (404 Not Found) for url (URL)"},
      {499, "HTTP status client error (499 <unknown status code>) for url (URL)"},
      {500, "HTTP status server error (500 Internal Server Error) for url (URL)"},
      {503, "HTTP status server error (503 Service Unavailable) for url (URL)"},
      {302, ""},  // no redirect is followed; its body is taken like any other
      {201, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    TestHttpServer server([&](const RecordedRequest&) {
      // The server's own reason text is ignored in favour of the standard phrase.
      return "HTTP/1.1 " + std::to_string(c.status) +
             " Odd Reason\r\nLocation: /elsewhere\r\nContent-Length: 4\r\nConnection: close\r\n\r\n\"ab\"";
    });
    auto client = make_client();
    const std::string url = server.url("/chain");
    const auto got = get_json_limited(client, url, "t", body_length);
    if (c.message.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, 4u);
    } else {
      ASSERT_FALSE(got);
      std::string want = c.message;
      want.replace(want.find("URL"), 3, url);
      EXPECT_EQ(got.error().message, want);
    }
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(HttpClient, DownloadIsBoundedAtExactly32MiB) {
  const std::string exact = "\"" + std::string(MAX_CHAIN_JSON_BYTES - 2, 'a') + "\"";
  ASSERT_EQ(exact.size(), MAX_CHAIN_JSON_BYTES);
  struct Case {
    std::string reply;
    bool accepted;
    const char* why;
  };
  const Case cases[] = {
      {http_reply(200, exact), true, "exactly the bound"},
      {http_reply(200, exact + " "), false, "one byte over"},
      // No length announced: the bound still stops the read.
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + exact + "xx", false, "over, without Content-Length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TestHttpServer server([&](const RecordedRequest&) { return c.reply; });
    auto client = make_client();
    const auto got = get_json_limited(client, server.url("/chain"), "t", body_length);
    if (c.accepted) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, MAX_CHAIN_JSON_BYTES);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, "response too large");
    }
  }
}

TEST(HttpClient, ProxySettingsFromTheEnvironmentAreIgnored) {
  TestHttpServer proxy([](const RecordedRequest&) { return http_reply(200, "\"from proxy\""); });
  TestHttpServer node([](const RecordedRequest&) { return http_reply(200, "\"node\""); });
  const char* vars[] = {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"};
  for (const char* v : vars) ::setenv(v, proxy.url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto client = make_client();
  const auto got = get_json_limited(client, node.url("/chain"), "t", body_length);
  for (const char* v : vars) ::unsetenv(v);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, 6u);
  EXPECT_EQ(node.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(HttpClient, ControlBytesInTheTokenRefuseTheRequestBeforeSending) {
  TestHttpServer server([](const RecordedRequest&) { return http_reply(200, "\"ok\""); });
  auto client = make_client();
  const std::string bad_tokens[] = {"abc\r\nX-Injected: 1", "abc\nx", std::string("ab\0c", 4), "ab\x7f", "\x1b[0m"};
  for (const auto& token : bad_tokens) {
    const auto got = get_json_limited(client, server.url("/chain"), token, body_length);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message.rfind("builder error", 0), 0u) << got.error().message;
    const auto posted = client.post_json(server.url("/transactions"), token, "{}", kMaxReplyBytes);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().message.rfind("builder error", 0), 0u) << posted.error().message;
  }
  EXPECT_TRUE(server.requests().empty());
  // A tab is a legal header byte.
  EXPECT_TRUE(get_json_limited(client, server.url("/chain"), "a\tb", body_length));
  EXPECT_EQ(server.requests().size(), 1u);
}

// The connection check sees both ends of the connection that a request is
// about to use; when it refuses, the request fails with its error and not a
// byte of the request (nor its token) reaches the server.
TEST(HttpClient, TheConnectionCheckRunsBeforeAnythingIsSent) {
  TestHttpServer server([](const RecordedRequest&) { return http_reply(200, "\"ok\""); });
  for (const bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "refused" : "passed");
    std::vector<ConnectionEnds> seen;
    auto client = HttpClient::create({.timeout = std::chrono::seconds(10),
                                      .check_connection = [&](const ConnectionEnds& ends) -> Result<void> {
                                        seen.push_back(ends);
                                        if (refuse) return fail("not this listener");
                                        return {};
                                      }});
    ASSERT_TRUE(client);
    const std::size_t bytes_before = server.bytes_received();
    const int served_before = server.connections_served();
    for (const bool post : {false, true}) {
      const auto got = post ? client->post_json(server.url("/blocks"), "secret-token", "{}", 100)
                            : client->get(server.url("/chain"), "secret-token", 100);
      ASSERT_EQ(got.has_value(), !refuse);
      if (refuse) {
        EXPECT_EQ(got.error().message, "not this listener");
        EXPECT_EQ(client->last_status(), 0);
        EXPECT_EQ(client->last_send_failure(), SendFailure::none);
      }
    }
    ASSERT_EQ(seen.size(), 2u);
    for (const ConnectionEnds& ends : seen) {
      EXPECT_EQ(ends.remote_address, "127.0.0.1");
      EXPECT_EQ(ends.remote_port, server.port());
      EXPECT_EQ(ends.local_address, "127.0.0.1");
      EXPECT_NE(ends.local_port, 0);
      EXPECT_NE(ends.local_port, server.port());
    }
    // Each request made its connection; wait until the server has seen both end.
    for (int i = 0; i < 1000 && server.connections_served() < served_before + 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.connections_served(), served_before + 2);
    if (refuse) {
      EXPECT_EQ(server.bytes_received(), bytes_before);
    } else {
      EXPECT_GT(server.bytes_received(), bytes_before);
    }
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpClient, UnreachableOrSilentNodesAreSendErrors) {
  std::string closed_url;
  {
    TestHttpServer gone([](const RecordedRequest&) { return std::string(); });
    closed_url = gone.url("/chain");
  }
  auto client = make_client(std::chrono::milliseconds(300));
  const auto refused = get_json_limited(client, closed_url, "t", body_length);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("error sending request", 0), 0u) << refused.error().message;
  EXPECT_EQ(client.last_send_failure(), SendFailure::refused);
  EXPECT_EQ(client.last_status(), 0);

  TestHttpServer silent([](const RecordedRequest&) { return std::string(); });  // never answers
  const auto timed_out = get_json_limited(client, silent.url("/chain"), "t", body_length);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message.rfind("error sending request", 0), 0u) << timed_out.error().message;
  EXPECT_EQ(client.last_send_failure(), SendFailure::timed_out);
}

// A connection the server reset or closed before any byte of its answer is
// told apart from one that was never made, one that timed out and one that
// brought part of an answer; an answer of any status is no send failure.
TEST(HttpClient, DroppedConnectionsAreToldApart) {
  struct Case {
    const char* why;
    std::string answer;
    SendFailure failure;
    long status;
    bool ok = false;  // a response, not an error
  } cases[] = {
      {"reset before a byte", testing::kResetAnswer, SendFailure::dropped, 0},
      {"closed before a byte", testing::kCloseAnswer, SendFailure::dropped, 0},
      // Less than a whole line is no answer to the client (an "Empty reply").
      {"closed within the status line", testing::kCloseAnswer + "HTTP/1.1 20", SendFailure::dropped, 0},
      // A status line ended by the close is an answer with no more headers.
      {"closed after the status line", testing::kCloseAnswer + "HTTP/1.1 200 OK\r\n", SendFailure::none, 200, true},
      {"closed within the body", testing::kCloseAnswer + "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab",
       SendFailure::none, 200},
      {"answered 503", http_reply(503, "busy"), SendFailure::none, 503, true},
      {"answered 200", http_reply(200, "\"x\""), SendFailure::none, 200, true},
  };
  auto client = make_client(std::chrono::seconds(10));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TestHttpServer server([&](const RecordedRequest&) { return c.answer; });
    for (const bool post : {false, true}) {
      const auto got = post ? client.post_json(server.url("/blocks"), "t", "{}", 100)
                            : client.get(server.url("/chain"), "t", 100);
      EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message);
      EXPECT_EQ(client.last_send_failure(), c.failure) << (got ? "" : got.error().message);
      EXPECT_EQ(client.last_status(), c.status);
    }
  }
}

TEST(HttpClient, PostSendsJsonBodyWithTokenAndBoundsTheReply) {
  std::string big_reply(kMaxReplyBytes + 1, ' ');
  TestHttpServer server([&](const RecordedRequest& r) {
    return r.body == "{\"big\":1}" ? http_reply(200, big_reply) : http_reply(200, "{\"accepted\":true}");
  });
  auto client = make_client();
  const std::string body = "{\"network\":\"" + std::string(5000, 'x') + "\"}";
  const auto got = client.post_json(server.url("/transactions"), "tok", body, kMaxReplyBytes);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "{\"accepted\":true}");
  EXPECT_FALSE(got->over_limit);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].request_line(), "POST /transactions HTTP/1.1");
  EXPECT_TRUE(reqs[0].has_header_line("authorization: Bearer tok"));
  EXPECT_TRUE(reqs[0].has_header_line("content-type: application/json"));
  EXPECT_EQ(reqs[0].head.find("Expect:"), std::string::npos);
  EXPECT_EQ(reqs[0].body, body);

  const auto big = client.post_json(server.url("/transactions"), "tok", "{\"big\":1}", kMaxReplyBytes);
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_TRUE(big->over_limit);
  EXPECT_EQ(big->body.size(), kMaxReplyBytes);
}

TEST(HttpClient, ReasonPhrases) {
  EXPECT_EQ(http_reason_phrase(400), "Bad Request");
  EXPECT_EQ(http_reason_phrase(413), "Payload Too Large");
  EXPECT_EQ(http_reason_phrase(422), "Unprocessable Entity");
  EXPECT_EQ(http_reason_phrase(299), "<unknown status code>");
}

}  // namespace
}  // namespace zuv::net
