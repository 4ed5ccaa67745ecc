#include "node/http_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <stdexcept>

#include "node/socket_memory.hpp"
#include "node/tests/http_client.hpp"

namespace zuv::node {
namespace {

using http_test::RawClient;
using http_test::request_text;

// A small route table with one route of each kind the node uses.
std::shared_ptr<Router> sample_router(std::atomic<int>* jobs_run) {
  auto r = std::make_shared<Router>();
  auto fixed = [](Reply reply) { return [reply](const RequestView&) -> Outcome { return reply; }; };
  r->add({http::verb::get, "/", BodyUse::none, fixed({200, std::string(kHtmlType), "<p>page</p>", {}})});
  r->add({http::verb::get, "/status", BodyUse::none, fixed({200, std::string(kJsonType), "{\"ok\":true}", {}})});
  r->add({http::verb::get, "/blocks", BodyUse::none, fixed({200, std::string(kJsonType), "[]", {}})});
  r->add({http::verb::get, "/account/{address}", BodyUse::none,
          [](const RequestView& v) -> Outcome { return text_reply(200, "param=" + v.param); }});
  r->add({http::verb::get, "/gone", BodyUse::none, [](const RequestView&) -> Outcome { return CloseConnection{}; }});
  r->add({http::verb::get, "/big", BodyUse::none,
          fixed({200, std::string(kJsonType), std::string(8 * 1024 * 1024, 'x'), {}})});
  r->add({http::verb::post, "/blocks", BodyUse::json, [jobs_run](const RequestView& v) -> Outcome {
            const std::size_t size = v.request.body().size();
            return BlockingJob([size, jobs_run] {
              ++*jobs_run;
              return Reply{200, std::string(kJsonType), "{\"size\":" + std::to_string(size) + "}", {}};
            });
          }});
  r->add({http::verb::post, "/explode", BodyUse::json, [](const RequestView&) -> Outcome {
            return BlockingJob([]() -> Reply { throw std::runtime_error("boom"); });
          }});
  return r;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HttpServer>(sample_router(&jobs_run_), ServerOptions::with_threads(2, 2));
    auto ep = server_->bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    ASSERT_TRUE(ep.has_value()) << ep.error().message;
    port_ = ep->port();
    server_->start();
  }
  void TearDown() override { server_->stop(); }

  std::atomic<int> jobs_run_{0};
  std::unique_ptr<HttpServer> server_;
  unsigned short port_ = 0;
};

TEST_F(HttpServerTest, RoutesOnTheRawPathWithExactStatusesAndTypes) {
  const std::string json = "Content-Type: application/json\r\n";
  struct Case {
    const char* why;
    std::string request;
    unsigned status;
    std::string content_type;
    std::string body;
  } cases[] = {
      {"page", request_text("GET", "/"), 200, "text/html; charset=utf-8", "<p>page</p>"},
      {"json route", request_text("GET", "/status"), 200, "application/json", "{\"ok\":true}"},
      {"query is ignored", request_text("GET", "/status?x=1&y"), 200, "application/json", "{\"ok\":true}"},
      {"trailing slash is another path", request_text("GET", "/status/"), 404, "<none>", ""},
      {"double slash is another path", request_text("GET", "//status"), 404, "<none>", ""},
      {"static segments are not decoded", request_text("GET", "/st%61tus"), 404, "<none>", ""},
      {"unknown path", request_text("GET", "/nothing"), 404, "<none>", ""},
      {"other method on a GET path", request_text("PUT", "/status"), 405, "<none>", ""},
      {"POST on a GET-only path", request_text("POST", "/status", json, "{}"), 405, "<none>", ""},
      {"DELETE on a path with GET and POST", request_text("DELETE", "/blocks"), 405, "<none>", ""},
      {"parameter is decoded after matching", request_text("GET", "/account/a%2Fb%20c"), 200,
       "text/plain; charset=utf-8", "param=a/b c"},
      {"a lone percent stays", request_text("GET", "/account/100%"), 200, "text/plain; charset=utf-8",
       "param=100%"},
      {"UTF-8 parameter", request_text("GET", "/account/%C3%BC"), 200, "text/plain; charset=utf-8",
       "param=\xC3\xBC"},
      {"empty parameter", request_text("GET", "/account/"), 404, "<none>", ""},
      {"parameter spans one segment only", request_text("GET", "/account/a/b"), 404, "<none>", ""},
      {"no JSON content type", request_text("POST", "/blocks", "", "{}"), 415, "text/plain; charset=utf-8",
       "Expected request with `Content-Type: application/json`"},
      {"text/json is not JSON", request_text("POST", "/blocks", "Content-Type: text/json\r\n", "{}"), 415,
       "text/plain; charset=utf-8", "Expected request with `Content-Type: application/json`"},
      {"+json suffix", request_text("POST", "/blocks", "Content-Type: application/problem+json\r\n", "{}"), 200,
       "application/json", "{\"size\":2}"},
      {"capitals and parameters", request_text("POST", "/blocks", "Content-Type: APPLICATION/JSON; charset=utf-8\r\n", "{}"),
       200, "application/json", "{\"size\":2}"},
      {"job that throws", request_text("POST", "/explode", json, "{}"), 400, "application/json",
       "{\"error\":\"blocking job failed: boom\"}"},
  };
  for (const auto& c : cases) {
    RawClient client(port_);
    auto reply = client.exchange(c.request);
    ASSERT_TRUE(reply.answered) << c.why;
    EXPECT_EQ(reply.status, c.status) << c.why;
    EXPECT_EQ(reply.content_type, c.content_type) << c.why;
    EXPECT_EQ(reply.body, c.body) << c.why;
  }
  RawClient client(port_);
  auto bad = client.exchange(request_text("GET", "/account/%FF"));
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.content_type, "text/plain; charset=utf-8");
  EXPECT_TRUE(bad.body.starts_with("Invalid URL")) << bad.body;
}

TEST_F(HttpServerTest, HeadAnswersLikeGetWithoutBody) {
  RawClient client(port_);
  auto get = client.exchange(request_text("GET", "/status"));
  auto head = client.exchange(request_text("HEAD", "/status"), true);  // same connection, kept alive
  ASSERT_TRUE(head.answered);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.content_type, "application/json");
  EXPECT_EQ(head.content_length, std::to_string(get.body.size()));
  EXPECT_EQ(head.body, "");
  auto head_blocks = client.exchange(request_text("HEAD", "/blocks"), true);
  EXPECT_EQ(head_blocks.status, 200u);
  auto after = client.exchange(request_text("GET", "/blocks"));
  EXPECT_EQ(after.body, "[]");  // nothing of the HEAD reply was left on the wire
  auto allow = client.exchange(request_text("PUT", "/blocks"));
  EXPECT_EQ(allow.status, 405u);
  EXPECT_EQ(allow.allow, "GET,HEAD,POST");
}

TEST_F(HttpServerTest, BodyLimitIsExactlyOneMebibyte) {
  const std::string json = "Content-Type: application/json\r\n";
  {
    RawClient client(port_);
    auto ok = client.exchange(request_text("POST", "/blocks", json, std::string(REQUEST_BODY_LIMIT, ' ')));
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.body, "{\"size\":1048576}");
  }
  {
    RawClient client(port_);
    auto big = client.exchange(request_text("POST", "/blocks", json, std::string(REQUEST_BODY_LIMIT + 1, ' ')));
    ASSERT_TRUE(big.answered);
    EXPECT_EQ(big.status, 413u);
    EXPECT_EQ(big.body, "Failed to buffer the request body: length limit exceeded");
  }
  {
    // Without a length up front the limit counts the chunks as they come.
    RawClient client(port_);
    std::string chunked = "POST /blocks HTTP/1.1\r\nHost: x\r\n" + json + "Transfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 3; ++i) chunked += "80000\r\n" + std::string(0x80000, ' ') + "\r\n";
    chunked += "0\r\n\r\n";
    auto big = client.exchange(chunked);
    ASSERT_TRUE(big.answered);
    EXPECT_EQ(big.status, 413u);
  }
  {
    // The content type is judged before any of the body is read.
    RawClient client(port_);
    auto refused = client.exchange("POST /blocks HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n\r\n");
    EXPECT_EQ(refused.status, 415u);
  }
  {
    // A client waiting for "100 Continue" gets it, then its reply.
    RawClient client(port_);
    client.send("POST /blocks HTTP/1.1\r\nHost: x\r\n" + json + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    auto cont = client.read(true);
    EXPECT_EQ(cont.status, 100u);
    auto done = client.exchange("{}");
    EXPECT_EQ(done.status, 200u);
    EXPECT_EQ(done.body, "{\"size\":2}");
  }
  EXPECT_EQ(jobs_run_.load(), 2);
}

TEST_F(HttpServerTest, ClientsThatLeaveEarlyEndOnlyTheirOwnConnection) {
  {
    RawClient client(port_);
    auto gone = client.exchange(request_text("GET", "/gone"));
    EXPECT_FALSE(gone.answered);
  }
  for (int i = 0; i < 5; ++i) {
    RawClient client(port_);
    client.send(request_text("GET", "/big"));
    char one = 0;
    client.socket().read_some(boost::asio::buffer(&one, 1));
    boost::system::error_code ignored;
    client.socket().set_option(boost::asio::socket_base::linger(true, 0), ignored);
    client.socket().close();  // reset while most of the reply is unsent
  }
  RawClient client(port_);
  auto still = client.exchange(request_text("GET", "/status"));
  EXPECT_EQ(still.status, 200u);
  auto big = client.exchange(request_text("GET", "/big"));
  EXPECT_EQ(big.body.size(), 8u * 1024 * 1024);
}

// True once the server has closed the client's connection (a read sees the
// end or an error), waiting at most `wait`.
bool closed_within(RawClient& client, std::chrono::milliseconds wait) {
  auto& socket = client.socket();
  socket.non_blocking(true);
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    char byte = 0;
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(boost::asio::buffer(&byte, 1), ec);
    if (ec == boost::asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (ec || n == 0) return true;
  }
  return false;
}

// A server with small limits: short time-outs, a few connections, a small
// budget for bodies without credentials ("X-Key: ok"), one queued job; the
// one job blocks until the test lets it go.
class LimitedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = std::make_shared<Router>();
    r->add({http::verb::get, "/status", BodyUse::none,
            [](const RequestView&) -> Outcome { return text_reply(200, "ok"); }});
    r->add({http::verb::post, "/blocks", BodyUse::json, [this](const RequestView&) -> Outcome {
              return BlockingJob([this] {
                std::unique_lock lock(mutex_);
                ++started_;
                wake_.notify_all();
                wake_.wait(lock, [this] { return released_; });
                return text_reply(200, "done");
              });
            }});
    ServerOptions o = ServerOptions::with_threads(2, 2);
    // Time-outs short enough to watch, or (for the tests of other limits)
    // long enough never to interfere.
    const bool quick = std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name())
                           .starts_with("IdleHalfHead");
    const auto ms = [quick](int quick_ms) { return std::chrono::milliseconds(quick ? quick_ms : 20'000); };
    o.idle_timeout = ms(600);
    o.head_timeout = ms(300);
    o.body_timeout = ms(450);
    o.max_connections = quick || !std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name())
                                           .starts_with("PastTheCap")
                            ? 64
                            : 4;
    o.unauthenticated_body_bytes = 3000;
    o.max_queued_jobs = o.max_connections == 4 ? 4 : 1;
    o.authenticated = [](const HttpRequest& req) { return req["X-Key"] == "ok"; };
    server_ = std::make_unique<HttpServer>(r, o);
    auto ep = server_->bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    ASSERT_TRUE(ep.has_value());
    port_ = ep->port();
    server_->start();
  }
  void TearDown() override {
    release();
    server_->stop();
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_.notify_all();
  }
  static std::string post_head(std::size_t length, const std::string& extra = "") {
    return "POST /blocks HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extra +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  }
  // Waits until the server has seen `n` connections open (it counts them as
  // it accepts).
  void wait_open(std::size_t n) {
    for (int i = 0; i < 200 && server_->stats().open != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server_->stats().open, n);
  }

  std::unique_ptr<HttpServer> server_;
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  int started_ = 0;
  bool released_ = false;
};

TEST_F(LimitedServerTest, IdleHalfHeadAndHalfBodyAreClosedAfterTheirTimeOuts) {
  RawClient idle(port_);
  RawClient half_head(port_);
  half_head.send("GET /status HTTP/1.1\r\nHost: x\r\n");
  RawClient half_body(port_);
  half_body.send(post_head(10, "X-Key: ok\r\n") + "{\"a\":");
  RawClient kept(port_);
  EXPECT_EQ(kept.exchange(request_text("GET", "/status")).status, 200u);
  // Not before their time-outs...
  EXPECT_FALSE(closed_within(half_head, std::chrono::milliseconds(150)));
  // ...and each within its own.
  EXPECT_TRUE(closed_within(half_head, std::chrono::milliseconds(1500)));
  EXPECT_TRUE(closed_within(half_body, std::chrono::milliseconds(1500)));
  EXPECT_TRUE(closed_within(idle, std::chrono::milliseconds(1500)));
  EXPECT_TRUE(closed_within(kept, std::chrono::milliseconds(1500))) << "a kept-alive connection idles out too";

  // A body that keeps coming, each piece within the time-out, is read whole.
  RawClient slow(port_);
  slow.send(post_head(3, "X-Key: ok\r\n"));
  for (const char* piece : {"[", "1", "]"}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    slow.send(piece);
  }
  release();
  EXPECT_EQ(slow.read().status, 200u);
}

TEST_F(LimitedServerTest, PastTheCapTheLongestIdleConnectionMakesRoomOrTheNewOneIsClosed) {
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<RawClient>(port_));
  wait_open(4);
  // Four idle connections: the oldest makes room for a new client.
  RawClient fresh(port_);
  EXPECT_EQ(fresh.exchange(request_text("GET", "/status")).status, 200u);
  EXPECT_TRUE(closed_within(*idle[0], std::chrono::milliseconds(500)));
  EXPECT_EQ(server_->stats().evicted, 1u);

  // Four connections busy with request heads: none is idle, but none has
  // shown the token, so the one whose request began first makes room.
  idle.clear();
  wait_open(1);  // `fresh`, idle again after its reply
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<RawClient>(port_));
    busy.back()->send("GET /status HTTP/1.1\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // each head under way before the next
  }
  // The fourth made room by closing `fresh`, the one idle connection.
  const std::uint64_t busy_before = server_->stats().evicted_busy;
  EXPECT_TRUE(closed_within(fresh, std::chrono::milliseconds(500)));
  EXPECT_EQ(server_->stats().evicted_busy, busy_before);
  RawClient newcomer(port_);
  EXPECT_EQ(newcomer.exchange(request_text("GET", "/status")).status, 200u);
  EXPECT_TRUE(closed_within(*busy[0], std::chrono::milliseconds(500)));
  EXPECT_FALSE(closed_within(*busy[1], std::chrono::milliseconds(50)));
  EXPECT_EQ(server_->stats().evicted_busy, busy_before + 1);

  // A connection that has shown the token goes after every one that has
  // not, though it waits and they are busy: here `keyed` is the oldest.
  busy.clear();
  newcomer.socket().close();
  wait_open(0);
  RawClient keyed(port_);
  EXPECT_EQ(keyed.exchange(request_text("GET", "/status", "X-Key: ok\r\n")).status, 200u);
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<RawClient>(port_));
    busy.back()->send("GET /status HTTP/1.1\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  wait_open(4);
  RawClient another(port_);
  EXPECT_EQ(another.exchange(request_text("GET", "/status")).status, 200u);
  EXPECT_TRUE(closed_within(*busy[0], std::chrono::milliseconds(500)));
  EXPECT_EQ(keyed.exchange(request_text("GET", "/status")).status, 200u) << "the token holder kept its place";

  // Four connections whose requests are being handled: none can go, so a
  // new one is closed at once and counted.
  keyed.socket().close();
  another.socket().close();
  busy.clear();
  wait_open(0);
  std::vector<std::unique_ptr<RawClient>> working;
  for (int i = 0; i < 4; ++i) {
    working.push_back(std::make_unique<RawClient>(port_));
    working.back()->send(post_head(2, "X-Key: ok\r\n") + "[]");
  }
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(wake_.wait_for(lock, std::chrono::seconds(10), [this] { return started_ >= 2; }));
  }
  wait_open(4);
  // Two run and two wait in the queue; until the last body is read, its
  // connection is still a slow request that may be closed to make room.
  for (int i = 0; i < 400 && server_->stats().jobs != 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server_->stats().jobs, 4u);
  RawClient refused(port_);
  EXPECT_TRUE(closed_within(refused, std::chrono::milliseconds(500)));
  EXPECT_GE(server_->stats().refused, 1u);
  release();
  for (auto& w : working) EXPECT_EQ(w->read().status, 200u);
}

TEST_F(LimitedServerTest, HeadInTooManyPiecesIsClosedLongBeforeItsTimeOut) {
  // The head time-out here is 20 s; a head sent a line at a time is closed
  // at its ninth piece after the first.
  RawClient lines(port_);
  lines.send("GET /status HTTP/1.1\r\n");
  const auto start = std::chrono::steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    boost::system::error_code ec;
    boost::asio::write(lines.socket(), boost::asio::buffer(std::string("X-Line: 1\r\n")), ec);
    closed = ec || closed_within(lines, std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(closed || closed_within(lines, std::chrono::milliseconds(500)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(server_->stats().slow_requests, 1u);
  // A head in a few pieces is read as usual.
  RawClient pieces(port_);
  for (const char* piece : {"GET /sta", "tus HTTP/1.1\r\nHost: x\r\n", "\r\n"}) {
    pieces.send(piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(pieces.read().status, 200u);
}

TEST_F(LimitedServerTest, BodiesWithoutCredentialsShareABudgetAndJobsABoundedQueue) {
  // 1000 + 1000 bytes fit the 3000-byte budget, a third 1500 does not.
  RawClient a(port_), b(port_);
  a.send(post_head(1000) + "[");
  b.send(post_head(1000) + "[");
  for (int i = 0; i < 1000 && server_->stats().unauthenticated_body_bytes != 2000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server_->stats().unauthenticated_body_bytes, 2000u);
  RawClient c(port_);
  auto over = c.exchange(post_head(1500) + "[");
  EXPECT_EQ(over.status, 503u);
  EXPECT_EQ(over.body, "Server busy: too many request bodies are arriving; try again later");
  // A chunked body counts as the whole body limit.
  RawClient chunked(port_);
  auto refused = chunked.exchange(
      "POST /blocks HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_EQ(refused.status, 503u);
  // A request that shows its credentials is not held to the budget.
  RawClient keyed(port_);
  keyed.send(post_head(2, "X-Key: ok\r\n") + "[]");
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(wake_.wait_for(lock, std::chrono::seconds(10), [this] { return started_ == 1; }));
  }
  // That job is running and fills the queue of one: the next is turned away.
  RawClient queued(port_);
  auto full = queued.exchange(post_head(2, "X-Key: ok\r\n") + "[]");
  EXPECT_EQ(full.status, 503u);
  EXPECT_EQ(full.body, "Server busy: too many blocks and transactions are waiting; try again later");
  release();
  EXPECT_EQ(keyed.read().status, 200u);
  // When a held body ends (here: its connection goes), its bytes are free again.
  a.socket().close();
  b.socket().close();
  for (int i = 0; i < 1000 && server_->stats().unauthenticated_body_bytes != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(server_->stats().unauthenticated_body_bytes, 0u);
  RawClient again(port_);
  again.send(post_head(1500) + "[1");
  EXPECT_FALSE(closed_within(again, std::chrono::milliseconds(100))) << "the body is being read, not refused";
  EXPECT_GE(server_->stats().busy, 3u);
}

// A server with short deadlines for the attacks that hold a connection by
// going slowly: a request trickled in, replies never read.
class SlowClientTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kPieceBytes = 2048;

  void SetUp() override {
    auto r = std::make_shared<Router>();
    r->add({http::verb::get, "/status", BodyUse::none,
            [](const RequestView&) -> Outcome { return text_reply(200, "ok"); }});
    r->add({http::verb::get, "/piece", BodyUse::none, [this](const RequestView&) -> Outcome {
              ++pieces_answered_;
              return text_reply(200, std::string(kPieceBytes, 'p'));
            }});
    // Stands for a whole chain: far more than the kernel buffers hold.
    r->add({http::verb::get, "/chain", BodyUse::none,
            [](const RequestView&) -> Outcome { return text_reply(200, std::string(8 * 1024 * 1024, 'c')); }});
    r->add({http::verb::post, "/blocks", BodyUse::json, [](const RequestView& v) -> Outcome {
              return text_reply(200, std::to_string(v.request.body().size()));
            }});
    ServerOptions o = ServerOptions::with_threads(2, 2);
    o.idle_timeout = std::chrono::milliseconds(5000);
    o.head_timeout = std::chrono::milliseconds(400);
    o.request_timeout = std::chrono::milliseconds(1500);
    o.body_timeout = std::chrono::milliseconds(1000);
    o.body_rate_grace = std::chrono::milliseconds(400);
    o.body_min_rate = 64 * 1024;
    o.write_timeout = std::chrono::milliseconds(600);
    o.max_pipelined = 4;
    o.send_buffer_bytes = 32 * 1024;
    o.receive_buffer_bytes = 16 * 1024;
    o.max_connections = 64;
    server_ = std::make_unique<HttpServer>(r, o);
    auto ep = server_->bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    ASSERT_TRUE(ep.has_value());
    port_ = ep->port();
    server_->start();
  }
  void TearDown() override { server_->stop(); }

  static std::string post_head(std::size_t length) {
    return "POST /blocks HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  }

  std::unique_ptr<HttpServer> server_;
  unsigned short port_ = 0;
  std::atomic<int> pieces_answered_{0};
};

// One slow client: what it sends first, then a piece every `every` (none
// when empty), and when the server must have closed it.
struct Trickle {
  const char* why;
  std::string first;
  std::string piece;
  std::chrono::milliseconds every;
  std::chrono::milliseconds not_before;
  std::chrono::milliseconds by;
};

TEST_F(SlowClientTest, TrickledRequestsAreClosedByTheirDeadlinesWhileOthersAreServed) {
  using ms = std::chrono::milliseconds;
  const Trickle cases[] = {
      // The old rule saw progress every 150 ms and never closed it; the rate
      // gives it the 400 ms grace and the few bytes' worth after it.
      {"small body, one byte every 150 ms", post_head(100) + "[", "1", ms(150), ms(300), ms(1100)},
      // Well above the lowest rate, but 1 MiB this way takes 3.2 s: the
      // whole-request deadline ends it at 1.5 s.
      {"large body, 32 KiB every 100 ms", post_head(1024 * 1024), std::string(32 * 1024, ' '), ms(100), ms(1300),
       ms(2300)},
      {"head, one byte every 100 ms", "GET /status HTTP/1.1\r\n", "X", ms(100), ms(300), ms(1100)},
  };
  struct Running {
    std::unique_ptr<RawClient> client;
    std::chrono::steady_clock::time_point next;
    std::optional<std::chrono::steady_clock::time_point> closed;
  };
  std::vector<Running> running;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    running.push_back({std::make_unique<RawClient>(port_), start + c.every, std::nullopt});
    running.back().client->send(c.first);
    running.back().client->socket().non_blocking(true);
  }
  // A new client is served at once while they hold their connections.
  {
    RawClient fresh(port_);
    EXPECT_EQ(fresh.exchange(request_text("GET", "/status")).status, 200u);
  }
  while (std::chrono::steady_clock::now() < start + std::chrono::seconds(4)) {
    bool open = false;
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < running.size(); ++i) {
      auto& r = running[i];
      if (r.closed) continue;
      auto& socket = r.client->socket();
      char byte = 0;
      boost::system::error_code ec;
      const std::size_t n = socket.read_some(boost::asio::buffer(&byte, 1), ec);
      if (ec != boost::asio::error::would_block) {
        EXPECT_TRUE(ec || n == 0) << cases[i].why << ": answered instead of closed";
        r.closed = now;
        continue;
      }
      open = true;
      if (now >= r.next) {
        socket.non_blocking(false);  // the whole piece, not what fits now
        boost::asio::write(socket, boost::asio::buffer(cases[i].piece), ec);  // a failed send shows as closed next
        socket.non_blocking(true);
        r.next += cases[i].every;
      }
    }
    if (!open) break;
    std::this_thread::sleep_for(ms(5));
  }
  for (std::size_t i = 0; i < running.size(); ++i) {
    ASSERT_TRUE(running[i].closed) << cases[i].why << ": still open after 4 s";
    const auto after = std::chrono::duration_cast<ms>(*running[i].closed - start);
    EXPECT_GE(after, cases[i].not_before) << cases[i].why;
    EXPECT_LE(after, cases[i].by) << cases[i].why;
  }
  EXPECT_EQ(server_->stats().slow_requests, std::size(cases));

  // A body that keeps the rate is read whole, though it takes longer than
  // the grace: 100 KiB at 100 KiB/s.
  RawClient fair(port_);
  fair.send(post_head(100 * 1024));
  for (int i = 0; i < 10; ++i) {
    fair.send(std::string(10 * 1024, ' '));
    std::this_thread::sleep_for(ms(100));
  }
  auto reply = fair.read();
  ASSERT_TRUE(reply.answered);
  EXPECT_EQ(reply.body, "102400");
}

// A client whose receive buffer is tiny and which never reads.
std::unique_ptr<RawClient> unread_client(unsigned short port) {
  return std::make_unique<RawClient>(port, [](boost::asio::ip::tcp::socket& s) {
    s.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  });
}

TEST_F(SlowClientTest, RepliesTheClientDoesNotReadEndWithTheWriteTimeOut) {
  auto pipelined = unread_client(port_);
  std::string requests;
  for (int i = 0; i < 100; ++i) requests += request_text("GET", "/piece");
  pipelined->send(requests);
  auto chain = unread_client(port_);
  chain->send(request_text("GET", "/chain"));
  const auto start = std::chrono::steady_clock::now();

  RawClient fresh(port_);
  EXPECT_EQ(fresh.exchange(request_text("GET", "/status")).status, 200u);
  // A client whose receive buffer is full does not see the server hang up
  // (the kernel drops the reset with the data), so the server's own counts
  // show it: neither is closed before the write time-out...
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server_->stats().stalled_replies, 0u);
  EXPECT_EQ(server_->stats().open, 3u);
  // ...and both soon after it, their sockets and buffers gone.
  while (server_->stats().open != 1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto after = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(server_->stats().open, 1u) << "only the client that reads is left";
  EXPECT_LT(after, std::chrono::milliseconds(2000));
  EXPECT_EQ(server_->stats().stalled_replies, 2u);
  // The client's small buffer takes a few replies; past them the server
  // answered at most four more. Without that limit it answers until its own
  // send buffer is full too: about 25 here.
  EXPECT_GE(pieces_answered_.load(), 4);
  EXPECT_LE(pieces_answered_.load(), 12);
  EXPECT_EQ(fresh.exchange(request_text("GET", "/status")).status, 200u);
}

TEST_F(SlowClientTest, PipeliningClientsThatReadGetEveryReply) {
  RawClient client(port_);
  std::string requests;
  for (int i = 0; i < 40; ++i) requests += request_text("GET", i % 2 == 0 ? "/piece" : "/status");
  client.send(requests);
  for (int i = 0; i < 40; ++i) {
    auto reply = client.read();
    ASSERT_TRUE(reply.answered) << "reply " << i;
    EXPECT_EQ(reply.body.size(), i % 2 == 0 ? kPieceBytes : 2u) << "reply " << i;
  }
  EXPECT_EQ(server_->stats().stalled_replies, 0u);
}


// Connects, sends `request` and waits at most `wait` for the status line:
// its status, or 0 when the connection was closed or nothing came.
unsigned probe_status(unsigned short port, const std::string& request, std::chrono::milliseconds wait) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  unsigned status = 0;
  const auto end = std::chrono::steady_clock::now() + wait;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::string got;
    while (got.find("\r\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    if (got.starts_with("HTTP/1.1 ") && got.size() >= 12) status = static_cast<unsigned>(std::stoul(got.substr(9, 3)));
  }
  ::close(fd);
  return status;
}

// Clients that keep connections by completing requests slowly, without the
// token, one request after another: heads sent a line at a time and ended
// just before the head time-out, and bodies sent just above the lowest rate;
// the last piece of each request carries the first of the next, so the
// connection never waits for a request. Each reconnects when it is closed.
class SlowRequestFlood {
 public:
  struct Shape {
    std::size_t heads = 0;   // head-cycling connections
    std::size_t bodies = 0;  // lowest-rate body connections
    std::chrono::milliseconds line_every{100};
    std::size_t lines = 6;                     // header lines before the head ends
    std::size_t body_bytes = 4096;
    std::size_t piece_bytes = 512;
    std::chrono::milliseconds piece_every{60};
  };

  SlowRequestFlood(unsigned short port, Shape shape) : port_(port), shape_(shape) {
    conns_.resize(shape.heads + shape.bodies);
    for (std::size_t i = 0; i < conns_.size(); ++i) conns_[i].body = i >= shape.heads;
    thread_ = std::thread([this] { run(); });
  }
  ~SlowRequestFlood() {
    stop_ = true;
    thread_.join();
    for (auto& c : conns_) {
      if (c.fd >= 0) ::close(c.fd);
    }
  }
  std::size_t reconnects() const { return reconnects_.load(); }

 private:
  struct Conn {
    int fd = -1;
    bool body = false;
    std::size_t step = 0;
    std::chrono::steady_clock::time_point next{};
  };

  std::string head_start() const {
    return "POST /blocks HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(shape_.body_bytes) + "\r\n\r\n";
  }

  // The next piece of a connection's endless run of requests.
  std::string piece(Conn& c) {
    if (!c.body) {
      // Step 0: a request line; 1..lines: a header line; then the end of
      // the head with the next request line.
      const std::string line = "GET /status HTTP/1.1\r\n";
      if (c.step == 0) return ++c.step, line;
      if (c.step <= shape_.lines) return ++c.step, "X-Slow: 1\r\n";
      c.step = 1;
      return "\r\n" + line;
    }
    const std::size_t pieces = shape_.body_bytes / shape_.piece_bytes;
    if (c.step == 0) return ++c.step, head_start() + std::string(shape_.piece_bytes, ' ');
    if (c.step + 1 < pieces) return ++c.step, std::string(shape_.piece_bytes, ' ');
    c.step = 1;
    return std::string(shape_.piece_bytes, ' ') + head_start() + std::string(shape_.piece_bytes, ' ');
  }

  void run() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bounded however the server behaves: the test stops it, and it stops
    // by itself after a minute.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!stop_ && std::chrono::steady_clock::now() < give_up) {
      const auto now = std::chrono::steady_clock::now();
      for (auto& c : conns_) {
        if (c.fd < 0) {
          c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          const int one = 1;
          ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          if (::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(c.fd);
            c.fd = -1;
            continue;
          }
          ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
          c.step = 0;
          c.next = now;
        }
        char buf[4096];
        bool closed = false;
        for (;;) {  // replies are read and dropped, so no reply ever waits
          const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
          if (n > 0) continue;
          closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
          break;
        }
        if (!closed && now >= c.next) {
          const std::string bytes = piece(c);
          closed = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size());
          c.next = now + (c.body ? shape_.piece_every : shape_.line_every);
        }
        if (closed) {
          ::close(c.fd);
          c.fd = -1;
          ++reconnects_;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  unsigned short port_;
  Shape shape_;
  std::vector<Conn> conns_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> reconnects_{0};
  std::thread thread_;
};

// At the cap, connections that complete requests slowly without the token
// hold no place that a token holder or a new client needs: the ones whose
// requests began first make room.
TEST(SlowRequestFlood, ConnectionsWithoutTheTokenCannotHoldEveryPlace) {
  auto r = std::make_shared<Router>();
  r->add({http::verb::get, "/status", BodyUse::none, [](const RequestView&) -> Outcome { return text_reply(200, "ok"); }});
  r->add({http::verb::post, "/blocks", BodyUse::json, [](const RequestView& v) -> Outcome {
            return text_reply(200, std::to_string(v.request.body().size()));
          }});
  ServerOptions o = ServerOptions::with_threads(2, 2);
  o.max_connections = 8;
  o.head_timeout = std::chrono::milliseconds(1000);
  o.body_rate_grace = std::chrono::milliseconds(300);
  o.body_min_rate = 8 * 1024;
  o.authenticated = [](const HttpRequest& req) { return req["X-Key"] == "ok"; };
  HttpServer server(r, o);
  auto ep = server.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  ASSERT_TRUE(ep.has_value());
  server.start();
  const unsigned short port = ep->port();

  // Twice as many slow connections as places: heads ended at 910 ms
  // (seven pieces), 4 KiB bodies at 8.5 KiB/s.
  SlowRequestFlood flood(port, {.heads = 8, .bodies = 8});
  for (int i = 0; i < 400 && server.stats().open < o.max_connections; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A connection closed to make room is closed on its own loop, after the
  // newcomer that needed the room was counted: the count can stand above
  // the cap for that moment.
  ASSERT_GE(server.stats().open, o.max_connections) << "the flood fills every place";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const std::string keyed = request_text("GET", "/status", "X-Key: ok\r\n");
  const std::string keyed_post = request_text("POST", "/blocks", "X-Key: ok\r\nContent-Type: application/json\r\n", "[]");
  const std::string plain = request_text("GET", "/status");
  int keyed_answered = 0, plain_answered = 0;
  constexpr int kRounds = 10;
  for (int i = 0; i < kRounds; ++i) {
    keyed_answered += probe_status(port, i % 2 == 0 ? keyed : keyed_post, std::chrono::milliseconds(1000)) == 200;
    plain_answered += probe_status(port, plain, std::chrono::milliseconds(1000)) == 200;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(keyed_answered, kRounds);
  EXPECT_GE(plain_answered, kRounds - 1);
  EXPECT_GE(server.stats().evicted_busy, 1u);
  EXPECT_GE(flood.reconnects(), 1u);
  server.stop();
}

// Out of descriptors, the listener pauses before it tries again instead of
// failing the same accept in a tight loop, and takes the waiting
// connections once descriptors are free.
TEST(AcceptBackoff, PausesWhileOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  // Their runtime opens descriptors of its own (a pipe to probe memory in
  // the vptr check) and reports a false fault when there are none.
  GTEST_SKIP() << "needs every descriptor taken, which the sanitizers' runtime cannot bear";
#endif
  auto r = std::make_shared<Router>();
  r->add({http::verb::get, "/status", BodyUse::none, [](const RequestView&) -> Outcome { return text_reply(200, "ok"); }});
  ServerOptions o = ServerOptions::with_threads(1, 1);
  o.max_connections = 100000;  // the descriptor limit, not the cap, is what runs out
  HttpServer server(r, o);
  auto ep = server.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  ASSERT_TRUE(ep.has_value());
  server.start();

  // Client sockets made while descriptors are there; connected once none are.
  std::vector<int> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  int highest = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(e.path().filename().string()));
  }
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(highest) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;  // take every free number below the limit
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(ep->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int c : clients) EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const auto paused = server.stats().accept_backoffs;
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_GE(paused, 1u);
  EXPECT_LE(paused, 20u) << "a second of 100 ms pauses, not a spin";
  for (int c : clients) ::close(c);
  RawClient after(ep->port());
  EXPECT_EQ(after.exchange(request_text("GET", "/status")).status, 200u);
  server.stop();
}

TEST(ConnectionCap, FollowsTheDescriptorLimit) {
  ServerOptions o;
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // With the kernel's own buffer sizes only the descriptors count...
  ServerOptions kernel_sized = o;
  kernel_sized.send_buffer_bytes = 0;
  EXPECT_EQ(connection_cap(kernel_sized), 1024u - kReservedDescriptors);
  // ...with the node's, this machine's TCP memory may lower it.
  EXPECT_EQ(connection_cap(o), connection_cap_within(o, 1024, tcp_memory_pressure_bytes()));
  EXPECT_LE(connection_cap(o), 1024u - kReservedDescriptors);
  ::setrlimit(RLIMIT_NOFILE, &old);
  o.max_connections = 7;
  EXPECT_EQ(connection_cap(o), 7u);
}

TEST(ConnectionCap, KeepsTheKernelBuffersOfAllConnectionsWithinHalfTheTcpMemory) {
  constexpr std::size_t MiB = 1024 * 1024;
  ServerOptions node;  // 128 KiB to send, 64 KiB to receive: 384 KiB as the kernel counts them
  ASSERT_EQ(connection_kernel_bytes(node), 384u * 1024);
  ServerOptions kernel_sized;
  kernel_sized.receive_buffer_bytes = 0;
  ServerOptions fixed;
  fixed.max_connections = 5000;
  struct Case {
    const char* why;
    const ServerOptions& options;
    std::optional<std::size_t> descriptors;
    std::optional<std::size_t> tcp_memory;
    std::size_t cap;
  } cases[] = {
      {"descriptors bind first on a large machine", node, 1024, 1500 * MiB, 960},
      {"memory binds first on a small one: 50 MiB / 384 KiB", node, 1024, 100 * MiB, 133},
      {"memory binds with no descriptor limit", node, std::nullopt, 1500 * MiB, 2000},
      {"never below the floor", node, 1024, 1 * MiB, kMinConnections},
      {"no memory bound when the system does not say", node, 1024, std::nullopt, 960},
      {"no memory bound with the kernel's own sizes", kernel_sized, 1024, 100 * MiB, 960},
      {"a set cap is kept", fixed, 1024, 100 * MiB, 5000},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_cap_within(c.options, c.descriptors, c.tcp_memory), c.cap) << c.why;
}

TEST(BearerToken, OnlyTheExactHeaderPasses) {
  const SecretBytes token(std::string_view("0123456789abcdef0123456789abcdef"));
  struct Case {
    const char* why;
    std::vector<std::string> values;  // Authorization header lines, in order
    bool ok;
  } cases[] = {
      {"exact", {"Bearer 0123456789abcdef0123456789abcdef"}, true},
      {"no header", {}, false},
      {"lower-case scheme", {"bearer 0123456789abcdef0123456789abcdef"}, false},
      {"two spaces", {"Bearer  0123456789abcdef0123456789abcdef"}, false},
      {"token alone", {"0123456789abcdef0123456789abcdef"}, false},
      {"one byte short", {"Bearer 0123456789abcdef0123456789abcde"}, false},
      {"one byte more", {"Bearer 0123456789abcdef0123456789abcdef0"}, false},
      {"last byte differs", {"Bearer 0123456789abcdef0123456789abcdeF"}, false},
      {"first header counts", {"Bearer wrong", "Bearer 0123456789abcdef0123456789abcdef"}, false},
      {"first header counts (good first)", {"Bearer 0123456789abcdef0123456789abcdef", "Bearer wrong"}, true},
      {"non-ASCII byte", {"Bearer 0123456789abcdef0123456789abcde\xC3\xA9"}, false},
  };
  for (const auto& c : cases) {
    HttpRequest req{http::verb::get, "/chain", 11};
    for (const auto& v : c.values) req.insert(http::field::authorization, v);
    EXPECT_EQ(bearer_token_matches(req, token), c.ok) << c.why;
  }
}

TEST(DecodePathSegment, DecodesAfterMatchingAndRefusesNonText) {
  struct Case {
    const char* raw;
    const char* decoded;  // null: refused
  } cases[] = {
      {"abc", "abc"},       {"a%2Fb", "a/b"},  {"%2f", "/"},        {"%zz", "%zz"},
      {"%4", "%4"},         {"%", "%"},        {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%FF", nullptr},     {"%C0%AF", nullptr},  // overlong "/"
      {"%ED%A0%80", nullptr},                      // a surrogate
  };
  for (const auto& c : cases) {
    auto got = decode_path_segment(c.raw);
    if (c.decoded == nullptr) {
      ASSERT_FALSE(got.has_value()) << c.raw;
      EXPECT_TRUE(got.error().message.starts_with("Invalid URL")) << c.raw;
    } else {
      ASSERT_TRUE(got.has_value()) << c.raw;
      EXPECT_EQ(*got, c.decoded) << c.raw;
    }
  }
}

}  // namespace
}  // namespace zuv::node
