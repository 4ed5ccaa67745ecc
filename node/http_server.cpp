#include "node/http_server.hpp"

#include <sodium.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <list>
#include <mutex>
#include <optional>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "core/json/body_reader.hpp"
#include "core/json/json_writer.hpp"
#include "node/socket_memory.hpp"

namespace zuv::node {

namespace beast = boost::beast;
namespace asio = boost::asio;

namespace {

unsigned default_threads(unsigned wanted, unsigned minimum) {
  if (wanted != 0) return wanted;
  return std::max(minimum, std::thread::hardware_concurrency());
}

std::vector<std::string_view> split_path(std::string_view path) {
  // The path starts with "/"; every "/" starts one segment.
  std::vector<std::string_view> segments;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(path.substr(start));
      return segments;
    }
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool is_param(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// True when `segments` fits `pattern`; the parameter's raw text goes to *raw.
bool fits(std::string_view pattern, const std::vector<std::string_view>& segments, std::string_view* raw) {
  const auto want = split_path(pattern);
  if (want.size() != segments.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (is_param(want[i])) {
      if (segments[i].empty()) return false;
      *raw = segments[i];
    } else if (want[i] != segments[i]) {
      return false;
    }
  }
  return true;
}

bool visible_ascii_or_tab(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == 0x09 || (c >= 0x20 && c <= 0x7E);
  });
}


Reply respond_to_match(const RouteMatch& m) {
  Reply r;
  switch (m.kind) {
    case RouteMatch::Kind::not_found:
      r.status = 404;
      break;
    case RouteMatch::Kind::method_not_allowed:
      r.status = 405;
      r.allow = m.allow;
      break;
    case RouteMatch::Kind::bad_param:
      r = text_reply(400, m.error);
      break;
    case RouteMatch::Kind::found:
      break;
  }
  return r;
}

// ---------------------------------------------------------------- server

constexpr std::size_t kFirstReadBytes = 4096;
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
constexpr auto kDrainTimeout = std::chrono::seconds(5);
constexpr auto kReportInterval = std::chrono::seconds(10);
// How often a connection whose client has not taken its replies looks
// again: soon at first, then seldom, so many such connections cost no CPU.
constexpr auto kFirstClientPoll = std::chrono::milliseconds(5);
constexpr auto kLastClientPoll = std::chrono::milliseconds(1000);

bool out_of_descriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory;
}

class Session;

// Which connections go first when a new one needs room, lowest first:
// connections kept alive after a reply and waiting for the next request's
// first byte (or for their client to hang up); then those that have not
// shown the token and are busy with a request of their own (new and not yet
// read, reading its head or body, waiting for the client to take replies,
// or sending one), so that no number of clients completing requests slowly
// can hold every place; then, last, those that have shown the token on an
// earlier request, waiting and then busy. A connection
// whose request is being handled, or which is sending its reply to a
// client that showed the token, is never closed to make room.
enum class Rank : std::size_t { waiting = 0, busy = 1, keyed_waiting = 2, keyed_busy = 3, none = 4 };

}  // namespace

struct HttpServer::Shared {
  std::shared_ptr<const Router> router;
  asio::thread_pool* pool = nullptr;
  asio::thread_pool* priority_pool = nullptr;
  asio::thread_pool* checking_pool = nullptr;
  ServerOptions options;
  std::size_t cap = 0;
  // The I/O threads' loops; new connections go to them in turn. Only the
  // accepting thread moves `next_loop`.
  std::vector<asio::io_context*> loops;
  std::size_t next_loop = 0;

  std::atomic<std::size_t> open{0};
  std::atomic<std::uint64_t> refused{0};
  std::atomic<std::uint64_t> evicted{0};
  std::atomic<std::uint64_t> evicted_busy{0};
  std::atomic<std::uint64_t> accept_backoffs{0};
  std::atomic<std::uint64_t> busy{0};
  std::atomic<std::uint64_t> slow_requests{0};
  std::atomic<std::uint64_t> stalled_replies{0};
  std::atomic<std::size_t> unauthenticated_bytes{0};
  std::atomic<std::size_t> jobs{0};
  std::atomic<std::size_t> priority_jobs{0};
  std::atomic<std::size_t> checking_jobs{0};

  // The connections that may be closed to make room, by rank, each rank
  // oldest first (see Rank). A connection is in at most one of them.
  std::mutex evictable_mutex;
  std::array<std::list<std::weak_ptr<Session>>, 4> evictable;

  // One line on standard error now and then, so that a flood shows in the
  // node's output without filling it.
  std::mutex report_mutex;
  std::chrono::steady_clock::time_point last_report{};

  void report(const char* what, std::uint64_t count) {
    std::lock_guard lock(report_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (last_report != std::chrono::steady_clock::time_point{} && now - last_report < kReportInterval) return;
    last_report = now;
    std::fprintf(stderr, "http: %s (%llu so far)\n", what, static_cast<unsigned long long>(count));
  }

  bool reserve_body(std::size_t n) {
    std::size_t cur = unauthenticated_bytes.load();
    do {
      if (n > options.unauthenticated_body_bytes || cur > options.unauthenticated_body_bytes - n) return false;
    } while (!unauthenticated_bytes.compare_exchange_weak(cur, cur + n));
    return true;
  }

  // Closes the first connection of the lowest rank that has one; false
  // when no connection may be closed.
  bool evict_one();
};

namespace {

Reply busy_reply(std::string text) { return text_reply(503, std::move(text)); }

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<HttpServer::Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {}

  ~Session() {
    rank_as(Rank::none);
    release_body();
    --shared_->open;
  }

  void run() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->wait_for_request(); });
  }

  // Closes the connection now; called from another thread, so it runs on
  // the connection's own loop.
  void evict() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close_now(); });
  }

 private:
  // The connection waits for the first byte of a request: an idle
  // connection, closed after the idle time-out or when room is needed.
  void wait_for_request() {
    release_body();
    parser_.emplace();
    // The size test comes after the content-type test, so the parser takes
    // no limit while it reads the header.
    parser_->body_limit(boost::none);
    if (buffer_.size() > 0) return begin_request();  // the next request is already here
    stream_.expires_after(shared_->options.idle_timeout);
    // A new connection counts as busy with its first request from the
    // start: on loopback that request is usually here already, and a client
    // must not lose its place to the next newcomer before it is read.
    rank_as(keyed_ ? Rank::keyed_waiting : answered_ ? Rank::waiting : Rank::busy);
    stream_.async_read_some(buffer_.prepare(kFirstReadBytes),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close_now();
                              self->buffer_.commit(n);
                              self->begin_request();
                            });
  }

  // A client that sends requests without taking the replies gets a few
  // answered, then waits until it has read them: its requests stay unread
  // in the (small) receive buffer instead of becoming replies.
  void begin_request() {
    rank_as(busy_rank());
    const std::size_t limit = shared_->options.max_pipelined;
    if (limit != 0 && replies_ahead_ >= limit) {
      client_wait_ = ClientWait{};
      return wait_for_client();
    }
    read_header();
  }

  void wait_for_client() {
    const auto left = unacknowledged_bytes(stream_.socket().native_handle());
    if (!left || *left == 0) {
      replies_ahead_ = 0;
      return read_header();
    }
    const auto now = std::chrono::steady_clock::now();
    if (!client_wait_.since || *left < client_wait_.left) {
      client_wait_.since = now;  // the client took something: it makes progress
      client_wait_.left = *left;
    }
    if (now - *client_wait_.since >= shared_->options.write_timeout) {
      ++shared_->stalled_replies;
      return close_now();
    }
    client_wait_.delay = std::clamp(client_wait_.delay * 2, kFirstClientPoll, kLastClientPoll);
    if (!timer_) timer_ = std::make_unique<asio::steady_timer>(stream_.get_executor());
    timer_->expires_at(std::min(now + client_wait_.delay, *client_wait_.since + shared_->options.write_timeout));
    timer_->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->wait_for_client();
    });
  }

  void read_header() {
    request_start_ = std::chrono::steady_clock::now();
    head_reads_ = 0;
    stream_.expires_at(request_start_ + std::min(shared_->options.head_timeout, shared_->options.request_timeout));
    read_head();
  }

  // The head is parsed from what has arrived, and read a piece at a time
  // until it is whole: no more than head_max_reads pieces after its first,
  // so a head sent a line at a time cannot keep a connection for the whole
  // head time-out at the cost of a few bytes a second.
  void read_head() {
    if (buffer_.size() > 0) {
      beast::error_code ec;
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec != http::error::need_more) {
        if (!ec && !parser_->is_header_done()) return read_head();  // consumed part: parse on
        return on_header(ec);
      }
    }
    const std::size_t most = shared_->options.head_max_reads;
    if (most != 0 && head_reads_ >= most) {
      ++shared_->slow_requests;
      return close_now();
    }
    ++head_reads_;
    stream_.async_read_some(buffer_.prepare(kFirstReadBytes),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec == asio::error::eof) {
                                // As the parser sees it: a head cut short is malformed.
                                if (self->parser_->got_some()) {
                                  self->parser_->put_eof(ec);
                                } else {
                                  ec = http::error::end_of_stream;
                                }
                                return self->on_header(ec);
                              }
                              if (ec) return self->on_header(ec);
                              self->buffer_.commit(n);
                              self->read_head();
                            });
  }

  void on_header(beast::error_code ec) {
    if (ec == beast::error::timeout) {
      ++shared_->slow_requests;
      return close_now();
    }
    if (ec) {
      if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
          ec != http::error::end_of_stream) {
        // A malformed request: answer it and hang up.
        send(text_reply(400, "Bad Request"), false, false);
        return;
      }
      return close_now();
    }
    const auto& req = parser_->get();
    // Once shown, the token ranks the connection among the last to be closed.
    const bool credentials = shared_->options.authenticated && shared_->options.authenticated(req);
    if (credentials && !keyed_) {
      keyed_ = true;
      rank_as(Rank::keyed_busy);
    }
    head_ = req.method() == http::verb::head;
    match_ = shared_->router->match(req.method(), req.target());
    const bool has_body = parser_->chunked() || (parser_->content_length() && *parser_->content_length() > 0);
    if (match_.kind != RouteMatch::Kind::found) {
      // The body of an unrouted request is not read; the connection ends.
      return send(respond_to_match(match_), !has_body && req.keep_alive(), false);
    }
    if (match_.route->body == BodyUse::json) {
      if (auto refusal = refuse_content_type(content_type_of(req))) return send(refusal_reply(*refusal), false, false);
    }
    if (!has_body) return dispatch();
    if (parser_->content_length() && *parser_->content_length() > REQUEST_BODY_LIMIT) {
      return send(refusal_reply(body_too_large_refusal()), false, false);
    }
    // The body is read before the handler checks the token, so the bytes
    // that bodies without credentials hold are bounded together.
    if (!credentials) {
      const std::size_t want = parser_->content_length() ? static_cast<std::size_t>(*parser_->content_length())
                                                         : REQUEST_BODY_LIMIT;
      if (!shared_->reserve_body(want)) {
        shared_->report("too many request bodies without a token; answering 503", ++shared_->busy);
        return send(busy_reply("Server busy: too many request bodies are arriving; try again later"), false, false);
      }
      reserved_ = want;
    }
    parser_->body_limit(REQUEST_BODY_LIMIT);  // counts chunked bodies as they arrive
    body_start_ = std::chrono::steady_clock::now();
    body_bytes_ = 0;
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
      stream_.expires_after(shared_->options.write_timeout);
      http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code wec, std::size_t) {
        if (wec) return self->close_now();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  // One piece of the body at a time, each by the body's next deadline.
  void read_body() {
    if (parser_->is_done()) return dispatch();
    stream_.expires_at(body_deadline());
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->body_bytes_ += n;
      self->on_body(ec);
    });
  }

  // The earliest of: the body time-out from now, the whole request's
  // deadline, and the moment the bytes so far fall behind the lowest rate.
  std::chrono::steady_clock::time_point body_deadline() const {
    const ServerOptions& o = shared_->options;
    auto at = std::min(std::chrono::steady_clock::now() + o.body_timeout, request_start_ + o.request_timeout);
    if (o.body_min_rate != 0) {
      const auto earned = std::chrono::milliseconds(body_bytes_ * 1000 / o.body_min_rate);
      at = std::min(at, body_start_ + o.body_rate_grace + earned);
    }
    return at;
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) return send(refusal_reply(body_too_large_refusal()), false, false);
    if (ec == beast::error::timeout) {
      ++shared_->slow_requests;
      return close_now();
    }
    if (ec) return send(refusal_reply(body_receive_refusal(ec.message())), false, false);
    read_body();
  }

  void dispatch() {
    stream_.expires_never();
    const auto& req = parser_->get();
    const bool keep = req.keep_alive();
    Outcome outcome;
    try {
      outcome = match_.route->handler(RequestView{req, match_.param});
    } catch (const std::exception&) {
      return close_now();
    }
    if (auto* reply = std::get_if<Reply>(&outcome)) return send(std::move(*reply), keep, head_);
    if (std::holds_alternative<CloseConnection>(outcome)) return close_now();
    BlockingJob job;
    asio::thread_pool* pool = shared_->pool;
    std::atomic<std::size_t>* counted = &shared_->jobs;
    std::size_t bound = shared_->options.max_queued_jobs;
    if (auto* p = std::get_if<PriorityJob>(&outcome)) {
      job = std::move(p->job);
      pool = shared_->priority_pool;
      counted = &shared_->priority_jobs;
      bound = shared_->options.max_priority_jobs;
    } else if (auto* c = std::get_if<CheckingJob>(&outcome)) {
      job = std::move(c->job);
      pool = shared_->checking_pool;
      counted = &shared_->checking_jobs;
      bound = shared_->options.max_checking_jobs;
    } else {
      job = std::move(std::get<BlockingJob>(outcome));
    }
    // Counted from here on, so no longer a request that can be closed to
    // make room.
    rank_as(Rank::none);
    std::atomic<std::size_t>& queued = *counted;
    if (queued.fetch_add(1) >= bound) {
      --queued;
      shared_->report("too many blocks and transactions waiting; answering 503", ++shared_->busy);
      return send(busy_reply("Server busy: too many blocks and transactions are waiting; try again later"), keep,
                  head_);
    }
    // The job runs to its end even if the client has gone; only the reply
    // comes back to this connection, which stays open for it.
    asio::post(*pool, [self = shared_from_this(), job = std::move(job), keep, &queued] {
      Reply reply = run_blocking_job(job);
      --queued;
      asio::post(self->stream_.get_executor(), [self, reply = std::move(reply), keep]() mutable {
        self->send(std::move(reply), keep, self->head_);
      });
    });
  }

  void send(Reply reply, bool keep_alive, bool head) {
    stream_.expires_never();
    // A reply to a client that showed the token is sent whole or times out;
    // any other may be cut short to make room.
    rank_as(keyed_ ? Rank::none : Rank::busy);
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status),
                                                                   parser_ ? parser_->get().version() : 11);
    if (!reply.content_type.empty()) res->set(http::field::content_type, reply.content_type);
    if (!reply.allow.empty()) res->set(http::field::allow, reply.allow);
    res->body() = std::move(reply.body);
    res->prepare_payload();
    if (head) res->body().clear();  // the length of the GET reply stays in the header
    res->keep_alive(keep_alive);
    auto out = std::make_shared<Outgoing>(std::move(res));
    write_some(std::move(out));
  }

  struct Outgoing {
    explicit Outgoing(std::shared_ptr<http::response<http::string_body>> r) : res(std::move(r)), serializer(*res) {}
    std::shared_ptr<http::response<http::string_body>> res;
    http::response_serializer<http::string_body> serializer;
  };

  // The reply goes out piece by piece, each within the write time-out, so a
  // client that stops reading frees its connection however long the reply.
  void write_some(std::shared_ptr<Outgoing> out) {
    stream_.expires_after(shared_->options.write_timeout);
    http::async_write_some(stream_, out->serializer,
                           [self = shared_from_this(), out](beast::error_code ec, std::size_t) mutable {
                             if (ec == beast::error::timeout) ++self->shared_->stalled_replies;
                             if (ec) return self->close_now();
                             if (!out->serializer.is_done()) return self->write_some(std::move(out));
                             ++self->replies_ahead_;
                             self->answered_ = true;
                             if (!out->res->keep_alive()) return self->close();
                             self->wait_for_request();
                           });
  }

  // Sends our FIN, then reads and drops what the client still sends until it
  // hangs up too: closing with unread bytes would reset the connection and
  // could destroy a refusal (413, 415) before the client has read it.
  void close() {
    release_body();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kDrainTimeout);
    rank_as(Rank::waiting);
    drain();
  }

  void drain() {
    // Small: a flood of refused requests drains through many connections at once.
    if (!drain_buffer_) drain_buffer_ = std::make_unique<std::array<char, 4096>>();
    stream_.async_read_some(asio::buffer(*drain_buffer_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close_now();
      self->drain();
    });
  }

  void close_now() {
    rank_as(Rank::none);
    if (timer_) timer_->cancel();
    stream_.close();
  }

  Rank busy_rank() const { return keyed_ ? Rank::keyed_busy : Rank::busy; }

  // Moves the connection to the end of another rank's list (or off every
  // list); staying in the same rank keeps its place. Once it has been
  // picked to make room it stays off.
  void rank_as(Rank rank) {
    std::lock_guard lock(shared_->evictable_mutex);
    if (rank == rank_ || evicting_) return;
    if (rank_ != Rank::none) shared_->evictable[static_cast<std::size_t>(rank_)].erase(at_);
    rank_ = rank;
    if (rank == Rank::none) return;
    auto& list = shared_->evictable[static_cast<std::size_t>(rank)];
    at_ = list.insert(list.end(), weak_from_this());
  }
  friend struct zuv::node::HttpServer::Shared;

  void release_body() {
    if (reserved_ == 0) return;
    shared_->unauthenticated_bytes -= reserved_;
    reserved_ = 0;
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<HttpServer::Shared> shared_;
  std::optional<http::request_parser<http::string_body>> parser_;
  RouteMatch match_;
  bool head_ = false;
  std::size_t reserved_ = 0;  // this request's share of the unauthenticated body bytes
  // Guarded by shared_->evictable_mutex: the rank, the place in its list,
  // and whether the connection was picked to make room.
  Rank rank_ = Rank::none;
  std::list<std::weak_ptr<Session>>::iterator at_{};
  bool evicting_ = false;
  bool keyed_ = false;         // a request on it showed the token
  bool answered_ = false;      // a reply on it was sent
  std::size_t head_reads_ = 0;  // reads of this request's head after its first byte
  std::unique_ptr<std::array<char, 4096>> drain_buffer_;
  std::chrono::steady_clock::time_point request_start_{};  // the first byte of this request's head
  std::chrono::steady_clock::time_point body_start_{};     // the end of its head
  std::size_t body_bytes_ = 0;                             // body bytes read so far
  // Replies written since the client was last seen to have taken them all.
  std::size_t replies_ahead_ = 0;
  struct ClientWait {
    std::optional<std::chrono::steady_clock::time_point> since;  // last progress
    std::size_t left = 0;                                        // bytes it had not taken then
    std::chrono::milliseconds delay{0};
  } client_wait_;
  std::unique_ptr<asio::steady_timer> timer_;  // made for the first wait
};

void accept_next(tcp::acceptor& acceptor, asio::steady_timer& pause, std::shared_ptr<HttpServer::Shared> shared) {
  // The socket belongs to the next loop, which alone runs all its handlers:
  // a connection needs no strand.
  asio::io_context& loop = *shared->loops[shared->next_loop];
  shared->next_loop = (shared->next_loop + 1) % shared->loops.size();
  acceptor.async_accept(loop, [&acceptor, &pause, shared](beast::error_code ec, tcp::socket s) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      if (out_of_descriptors(ec)) {
        // The pending connection stays queued and the next accept would fail
        // at once again: wait for descriptors to come free instead of spinning.
        shared->report("out of descriptors; accepting again shortly", ++shared->accept_backoffs);
        pause.expires_after(kAcceptBackoff);
        pause.async_wait([&acceptor, &pause, shared](beast::error_code wec) {
          if (wec != asio::error::operation_aborted) accept_next(acceptor, pause, shared);
        });
        return;
      }
      // A peer that reset before we took it ends only that connection.
      return accept_next(acceptor, pause, shared);
    }
    if (shared->open.load() >= shared->cap && !shared->evict_one()) {
      beast::error_code ignored;
      s.close(ignored);
      shared->report("connection limit reached; closing new connections", ++shared->refused);
      return accept_next(acceptor, pause, shared);
    }
    beast::error_code ignored;
    s.set_option(tcp::no_delay(true), ignored);
    // Accepted sockets take the listener's sizes on Linux; set them again
    // where a system does not pass them on.
    if (shared->options.send_buffer_bytes != 0) {
      s.set_option(asio::socket_base::send_buffer_size(static_cast<int>(shared->options.send_buffer_bytes)), ignored);
    }
    if (shared->options.receive_buffer_bytes != 0) {
      s.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(shared->options.receive_buffer_bytes)),
                   ignored);
    }
    ++shared->open;
    std::make_shared<Session>(std::move(s), shared)->run();
    accept_next(acceptor, pause, shared);
  });
}

}  // namespace

std::optional<std::string_view> content_type_of(const HttpRequest& req) {
  auto it = req.find(http::field::content_type);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value());
}

Reply text_reply(unsigned status, std::string text) {
  return Reply{status, std::string(kTextType), std::move(text), {}};
}

Reply refusal_reply(const BodyRefusal& refusal) { return text_reply(refusal.status, refusal.text); }

Reply failed_job_reply(std::string_view description) {
  std::string body = "{\"error\":";
  write_json_string(body, description);
  body.push_back('}');
  return Reply{400, std::string(kJsonType), std::move(body), {}};
}

Reply run_blocking_job(const BlockingJob& job) {
  try {
    return job();
  } catch (const std::exception& e) {
    return failed_job_reply(std::string("blocking job failed: ") + e.what());
  } catch (...) {
    return failed_job_reply("blocking job failed");
  }
}

RouteMatch Router::match(http::verb method, std::string_view target) const {
  RouteMatch m;
  const std::string_view path = target.substr(0, target.find('?'));
  if (path.empty() || path.front() != '/') return m;
  const auto segments = split_path(path);
  const http::verb lookup = method == http::verb::head ? http::verb::get : method;
  std::string allow;
  for (const Route& route : routes_) {
    std::string_view raw;
    if (!fits(route.pattern, segments, &raw)) continue;
    if (route.method != lookup) {
      if (!allow.empty()) allow += ",";
      allow += http::to_string(route.method);
      if (route.method == http::verb::get) allow += ",HEAD";
      continue;
    }
    m.route = &route;
    if (!raw.empty()) {
      auto decoded = decode_path_segment(raw);
      if (!decoded) {
        m.kind = RouteMatch::Kind::bad_param;
        m.error = decoded.error().message;
        return m;
      }
      m.param = std::move(*decoded);
    }
    m.kind = RouteMatch::Kind::found;
    return m;
  }
  if (!allow.empty()) {
    m.kind = RouteMatch::Kind::method_not_allowed;
    m.allow = std::move(allow);
  }
  return m;
}

Result<std::string> decode_path_segment(std::string_view raw) {
  std::string out = percent_decode(raw);
  if (!is_valid_utf8(out)) return fail("Invalid URL: a path segment does not decode to UTF-8 text");
  return out;
}

bool bearer_token_matches(const HttpRequest& request, const SecretBytes& token) {
  auto it = request.find(http::field::authorization);
  if (it == request.end()) return false;
  const std::string_view value = it->value();
  if (!visible_ascii_or_tab(value)) return false;
  // Compare digests so that neither the position of the first difference
  // nor the token's length shows in the time taken.
  unsigned char got[crypto_generichash_BYTES], want[crypto_generichash_BYTES];
  crypto_generichash(got, sizeof got, reinterpret_cast<const unsigned char*>(value.data()), value.size(), nullptr, 0);
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, sizeof want);
  static constexpr std::string_view scheme = "Bearer ";
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(scheme.data()), scheme.size());
  crypto_generichash_update(&st, token.data(), token.size());
  crypto_generichash_final(&st, want, sizeof want);
  sodium_memzero(&st, sizeof st);
  const bool same = sodium_memcmp(got, want, sizeof want) == 0;
  sodium_memzero(want, sizeof want);
  return same;
}

bool HttpServer::Shared::evict_one() {
  std::shared_ptr<Session> oldest;
  Rank rank = Rank::none;
  {
    std::lock_guard lock(evictable_mutex);
    for (std::size_t r = 0; r < evictable.size() && !oldest; ++r) {
      // One whose last owner is going is skipped: it takes itself off.
      auto& list = evictable[r];
      for (auto it = list.begin(); it != list.end(); ++it) {
        oldest = it->lock();
        if (!oldest) continue;
        list.erase(it);
        oldest->rank_ = Rank::none;
        oldest->evicting_ = true;
        rank = static_cast<Rank>(r);
        break;
      }
    }
  }
  if (!oldest) return false;
  oldest->evict();
  if (rank == Rank::waiting || rank == Rank::keyed_waiting) {
    report("connection limit reached; closing the connections idle longest", ++evicted);
  } else {
    ++evicted;
    report("connection limit reached; closing the slowest requests", ++evicted_busy);
  }
  return true;
}

std::size_t connection_kernel_bytes(const ServerOptions& options) {
  if (options.send_buffer_bytes == 0 || options.receive_buffer_bytes == 0) return 0;
  // Linux doubles what it is asked for, the room for its own bookkeeping.
  return 2 * (options.send_buffer_bytes + options.receive_buffer_bytes);
}

std::size_t connection_cap_within(const ServerOptions& options, std::optional<std::size_t> descriptor_limit,
                                  std::optional<std::size_t> tcp_memory_bytes) {
  if (options.max_connections != 0) return options.max_connections;
  std::size_t cap = 65536;
  if (descriptor_limit) {
    const std::size_t soft = *descriptor_limit;
    cap = soft > 2 * kReservedDescriptors ? soft - kReservedDescriptors : std::max<std::size_t>(soft / 2, 1);
  }
  // Half of the threshold where the kernel starts squeezing every socket:
  // the node's connections alone never bring the machine's TCP there.
  const std::size_t per_connection = connection_kernel_bytes(options);
  if (tcp_memory_bytes && per_connection != 0) {
    cap = std::min(cap, std::max(kMinConnections, *tcp_memory_bytes / 2 / per_connection));
  }
  return cap;
}

std::size_t connection_cap(const ServerOptions& options) {
  std::optional<std::size_t> descriptors;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    descriptors = static_cast<std::size_t>(limit.rlim_cur);
  }
  return connection_cap_within(options, descriptors, tcp_memory_pressure_bytes());
}

HttpServer::HttpServer(std::shared_ptr<const Router> router, ServerOptions options)
    : router_(std::move(router)),
      options_(options),
      pool_(default_threads(options.blocking_threads, 4)),
      priority_pool_(std::max(options.priority_threads, 1u)),
      checking_pool_(std::max(options.checking_threads, 1u)),
      shared_(std::make_shared<Shared>()) {
  // One thread per loop: the hint lets a loop skip the locking that several
  // threads running it would need.
  const unsigned n = default_threads(options.io_threads, 2);
  for (unsigned i = 0; i < n; ++i) {
    loops_.push_back(std::make_unique<Loop>(1));
    shared_->loops.push_back(loops_.back().get());
  }
  shared_->router = router_;
  shared_->pool = &pool_;
  shared_->priority_pool = &priority_pool_;
  shared_->checking_pool = &checking_pool_;
  shared_->options = options_;
  shared_->cap = connection_cap(options_);
}

ServerStats HttpServer::stats() const {
  return ServerStats{shared_->open.load(),
                     shared_->refused.load(),
                     shared_->evicted.load(),
                     shared_->evicted_busy.load(),
                     shared_->accept_backoffs.load(),
                     shared_->busy.load(),
                     shared_->unauthenticated_bytes.load(),
                     shared_->slow_requests.load(),
                     shared_->stalled_replies.load(),
                     shared_->jobs.load()};
}

HttpServer::~HttpServer() { stop(); }

Result<tcp::endpoint> HttpServer::bind(const tcp::endpoint& endpoint) {
  auto acceptor = std::make_unique<tcp::acceptor>(*loops_.front());
  beast::error_code ec;
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  // Before listen, so that the window offered in the handshake fits them.
  if (!ec && options_.send_buffer_bytes != 0) {
    acceptor->set_option(asio::socket_base::send_buffer_size(static_cast<int>(options_.send_buffer_bytes)), ec);
  }
  if (!ec && options_.receive_buffer_bytes != 0) {
    acceptor->set_option(asio::socket_base::receive_buffer_size(static_cast<int>(options_.receive_buffer_bytes)), ec);
  }
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  auto local = acceptor->local_endpoint(ec);
  if (ec) return fail(ec.message());
  acceptor_ = std::move(acceptor);
  return local;
}

void HttpServer::start() {
  pause_ = std::make_unique<asio::steady_timer>(*loops_.front());
  accept_next(*acceptor_, *pause_, shared_);
  // A loop with no connection yet has nothing to wait for; it must keep
  // running for the ones it will be dealt.
  for (auto& loop : loops_) {
    keep_running_.push_back(asio::make_work_guard(*loop));
    threads_.emplace_back([l = loop.get()] { l->run(); });
  }
}

void HttpServer::wait() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void HttpServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  if (acceptor_) {
    beast::error_code ignored;
    acceptor_->close(ignored);
  }
  // Jobs still running post their replies into stopped loops, which stay
  // alive until they are done.
  for (auto& loop : loops_) loop->stop();
  wait();
  pool_.join();
  priority_pool_.join();
  checking_pool_.join();
}

}  // namespace zuv::node
