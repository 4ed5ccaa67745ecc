#pragma once
// The HTTP layer of the node: a route table matched on the raw request path,
// the body rules of JSON routes (content type first, then the size limit,
// then the body), and a Beast server whose I/O threads run the handlers and
// whose blocking pool (or, for work that must not wait behind it, priority
// pool) runs the slow work they hand back. Nothing here knows about chains;
// the node's routes are built on top of it.
//
// Each I/O thread runs an event loop of its own and accepted connections are
// dealt to the loops in turn, so a connection's handlers always run on one
// thread and no lock is shared between connections on the request path.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "common/constants.hpp"
#include "common/error.hpp"
#include "common/secret.hpp"
#include "core/json/body_reader.hpp"

namespace zuv::node {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using HttpRequest = http::request<http::string_body>;

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

// One reply; an empty content type sends no Content-Type header.
struct Reply {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  std::string allow;  // the Allow header of a 405, else empty
};

Reply text_reply(unsigned status, std::string text);
// A refused request body: its status and one line of plain text.
Reply refusal_reply(const BodyRefusal& refusal);

// The first Content-Type value of a request, if it has one.
std::optional<std::string_view> content_type_of(const HttpRequest& request);

// The request as a handler sees it: method, headers and (for JSON routes)
// the whole body, plus the route's one path parameter, percent-decoded.
struct RequestView {
  const HttpRequest& request;
  std::string param;
};

// A handler answers at once, hands back slow work for the blocking pool,
// or gives up on the connection without a reply. Work that a flood of
// ordinary jobs must never hold up or turn away (a posted block) goes to the
// priority pool, which has its own threads and its own bound; such work that
// is slow itself (a posted block whose proofs must be checked) goes to the
// checking pool, likewise its own, so that it never holds up the quick.
struct CloseConnection {};
using BlockingJob = std::function<Reply()>;
struct PriorityJob {
  BlockingJob job;
};
struct CheckingJob {
  BlockingJob job;
};
using Outcome = std::variant<Reply, BlockingJob, PriorityJob, CheckingJob, CloseConnection>;
using Handler = std::function<Outcome(const RequestView&)>;

// What a blocking job that ended by an exception is answered with.
Reply failed_job_reply(std::string_view description);
// Runs a job and turns an abnormal end into the failed-job reply.
Reply run_blocking_job(const BlockingJob& job);

enum class BodyUse { none, json };

struct Route {
  http::verb method;
  std::string pattern;  // "/status", "/account/{address}": a "{...}" segment is one parameter
  BodyUse body;
  Handler handler;
};

struct RouteMatch {
  enum class Kind { found, not_found, method_not_allowed, bad_param };
  Kind kind = Kind::not_found;
  const Route* route = nullptr;
  std::string param;
  std::string allow;  // for method_not_allowed
  std::string error;  // for bad_param
};

class Router {
 public:
  void add(Route route) { routes_.push_back(std::move(route)); }
  // Matches the raw path (query ignored) segment by segment, so "/status/"
  // and "//chain" are other paths; a parameter segment must be non-empty and
  // is decoded only after the match. HEAD looks up the GET routes.
  RouteMatch match(http::verb method, std::string_view target) const;

 private:
  std::vector<Route> routes_;
};

// Percent-decodes one path segment; a "%" not followed by two hex digits
// stays as it is. Fails when the bytes are not UTF-8 text.
Result<std::string> decode_path_segment(std::string_view raw);

// The first Authorization header must be exactly "Bearer " and the token.
// The comparison takes the same time wherever the texts differ.
bool bearer_token_matches(const HttpRequest& request, const SecretBytes& token);

// The limits that keep hostile clients from pinning the server. Defaults are
// the node's; none is a command-line setting (the connection cap follows the
// descriptor limit, `ulimit -n`, and the machine's TCP memory).
struct ServerOptions {
  unsigned io_threads = 0;        // 0: one per core, at least 2
  unsigned blocking_threads = 0;  // 0: one per core, at least 4
  // A connection waiting for a request (new, or kept alive after a reply)
  // is closed after this long without a byte.
  std::chrono::milliseconds idle_timeout{30'000};
  // A request head must be complete this long after its first byte...
  std::chrono::milliseconds head_timeout{10'000};
  // ...and within this many reads after the one that brought its first
  // byte (a head comes in one or two pieces); 0: no bound.
  std::size_t head_max_reads = 8;
  // The whole request, head and body, must be in this long after its first
  // byte: a 1 MiB body at the lowest rate below still fits.
  std::chrono::milliseconds request_timeout{60'000};
  // A body must make progress: at most this long between two of its pieces.
  std::chrono::milliseconds body_timeout{30'000};
  // ...and keep a rate: its first n bytes within body_rate_grace +
  // n / body_min_rate of the end of the head, so that a few bytes trickled
  // slowly cannot hold a connection for long. 0: no rate.
  std::chrono::milliseconds body_rate_grace{10'000};
  std::size_t body_min_rate = 32 * 1024;  // bytes per second
  // A reply that makes no progress for this long (its client does not read)
  // closes the connection.
  std::chrono::milliseconds write_timeout{30'000};
  // Replies a connection may have written that its client's kernel has not
  // yet acknowledged before the next request is read; a pipelining client
  // that does not read waits there, under the write time-out. The client's
  // kernel acknowledges what it buffers for its program, so what bounds such
  // a client is the buffers below and the write time-out. 0: no limit.
  std::size_t max_pipelined = 4;
  // The kernel's buffers for each connection, asked for on the listener (the
  // kernel doubles them for its bookkeeping); they bound what a client that
  // stops reading, or sends without waiting, holds in kernel memory.
  // 0: the kernel's own sizes, which grow to megabytes.
  std::size_t send_buffer_bytes = 128 * 1024;
  std::size_t receive_buffer_bytes = 64 * 1024;
  // Open connections at most; 0: the descriptor limit less
  // kReservedDescriptors, and no more than the connections whose kernel
  // buffers fit in half of the machine's TCP memory pressure threshold.
  // Past it, one connection is closed to make room: the one kept alive
  // after a reply that has waited longest for its next request; else the
  // one without the token that began its request (or its reply, or, new,
  // was accepted) longest ago; else one that showed the token, in the same
  // order. A connection whose request is being handled, or that
  // sends its reply to a token holder, stays; when every one does, the new
  // connection is closed.
  std::size_t max_connections = 0;
  // Bytes that bodies without credentials may hold together (their declared
  // length, or the whole body limit for a chunked body); past it, 503.
  std::size_t unauthenticated_body_bytes = 64 * 1024 * 1024;
  // Blocking jobs queued or running at most; past it, 503.
  std::size_t max_queued_jobs = 64;
  // The priority pool: its threads, and its jobs queued or running at most
  // (past it, 503). Ordinary jobs never count against it.
  unsigned priority_threads = 1;
  std::size_t max_priority_jobs = 64;
  // The checking pool likewise.
  unsigned checking_threads = 1;
  std::size_t max_checking_jobs = 64;
  // Whether a request head shows valid credentials; without it every body
  // counts as unauthenticated.
  std::function<bool(const HttpRequest&)> authenticated;

  // The defaults with these thread counts.
  static ServerOptions with_threads(unsigned io, unsigned blocking) {
    ServerOptions o;
    o.io_threads = io;
    o.blocking_threads = blocking;
    return o;
  }
};

// Descriptors kept free of connections for everything else the process
// opens: the database and its companions, the lock, peers' connections, the
// runtime's own.
inline constexpr std::size_t kReservedDescriptors = 64;
// The memory bound never takes the cap below this many connections.
inline constexpr std::size_t kMinConnections = 16;

// Kernel bytes one connection may hold at most with these buffer sizes
// (both directions, as the kernel counts them); 0 when left to the kernel.
std::size_t connection_kernel_bytes(const ServerOptions& options);

// The connection cap under a descriptor limit and a TCP memory pressure
// threshold in bytes (either empty: no such bound).
std::size_t connection_cap_within(const ServerOptions& options, std::optional<std::size_t> descriptor_limit,
                                  std::optional<std::size_t> tcp_memory_bytes);
// The connection cap that `options` gives on this machine now.
std::size_t connection_cap(const ServerOptions& options);

// Counts since the server started.
struct ServerStats {
  std::size_t open = 0;             // connections open now
  std::uint64_t refused = 0;        // closed at once: the cap was reached and none was idle
  std::uint64_t evicted = 0;        // closed to make room
  std::uint64_t evicted_busy = 0;   // ...of them, busy with a request rather than waiting for one
  std::uint64_t accept_backoffs = 0;  // pauses after running out of descriptors
  std::uint64_t busy = 0;           // 503 answers
  std::size_t unauthenticated_body_bytes = 0;  // held now by bodies without credentials
  std::uint64_t slow_requests = 0;    // closed: a head or body missed its deadline or rate
  std::uint64_t stalled_replies = 0;  // closed: the client took no reply bytes for the write time-out
  std::size_t jobs = 0;               // blocking jobs queued or running now
};

class HttpServer {
 public:
  HttpServer(std::shared_ptr<const Router> router, ServerOptions options = {});
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  // The pool for blocking work; usable before the listener exists.
  boost::asio::thread_pool& blocking_pool() { return pool_; }

  // Opens, binds and listens; the error text is the system's.
  Result<tcp::endpoint> bind(const tcp::endpoint& endpoint);
  // Starts accepting on the I/O threads and returns.
  void start();
  // Blocks until the server stops.
  void wait();
  // Stops accepting and serving; running blocking jobs finish first.
  void stop();

  ServerStats stats() const;

  struct Shared;  // what the listener and every connection share

 private:
  std::shared_ptr<const Router> router_;
  ServerOptions options_;
  using Loop = boost::asio::io_context;
  std::vector<std::unique_ptr<Loop>> loops_;  // one per I/O thread; the first one also accepts
  std::vector<boost::asio::executor_work_guard<Loop::executor_type>> keep_running_;
  boost::asio::thread_pool pool_;
  boost::asio::thread_pool priority_pool_;
  boost::asio::thread_pool checking_pool_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  std::unique_ptr<boost::asio::steady_timer> pause_;  // the accept back-off
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace zuv::node
