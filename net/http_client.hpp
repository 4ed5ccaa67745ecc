#pragma once
// Blocking HTTP client for talking to a node: never a proxy (configured or
// from the environment), never a redirect, one total time-out per request,
// response bodies read through a bound. Header values are checked before a
// request is built, so a token with a line break can never add a header.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/constants.hpp"
#include "common/error.hpp"

namespace zuv::net {

// Largest reply read back after posting a transaction or a block.
inline constexpr std::size_t kMaxReplyBytes = 1'048'576;

// The start of the error of a request that got no HTTP status back: the
// connection was refused, reset or timed out before a reply.
inline constexpr std::string_view kSendErrorPrefix = "error sending request for url (";

// Why the last request of a client got no HTTP status back.
enum class SendFailure {
  none,       // it got one (or failed before anything was sent, also when the
              // connection check refused the connection)
  refused,    // no connection was made: nothing listens, or the address cannot be reached
  dropped,    // the server reset or closed the connection before any byte of an answer
              // (or before the end of its first line, which is no answer either)
  timed_out,  // the request's time-out ran out
  other,      // a name that does not resolve, a reply that is not HTTP, ...
};

// Standard reason phrase of an HTTP status code, or "<unknown status code>".
std::string_view http_reason_phrase(long status);

// The two ends of the connection that a request is about to use, as the
// system gives them: numeric address texts and ports.
struct ConnectionEnds {
  std::string local_address;
  int local_port = 0;
  std::string remote_address;
  int remote_port = 0;
};

// Runs on the connection of each request, a new one or one kept from an
// earlier request, after it is made and before any byte of the request
// (its headers with the token) goes out. An error ends the request there,
// with nothing sent, and is the request's error.
using ConnectionCheck = std::function<Result<void>(const ConnectionEnds&)>;

struct HttpClientOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
  ConnectionCheck check_connection{};  // empty: every connection is used
};

struct HttpResponse {
  long status = 0;
  std::string body;         // at most the bound given to the request
  bool over_limit = false;  // more than the bound arrived; the rest was not read
};

class HttpClient {
 public:
  // Fails with a "builder error" text when the client cannot be set up.
  static Result<HttpClient> create(HttpClientOptions options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET with "authorization: Bearer <token>".
  Result<HttpResponse> get(std::string_view url, std::string_view token, std::size_t max_body);
  // POST of a JSON body with "authorization: Bearer <token>".
  Result<HttpResponse> post_json(std::string_view url, std::string_view token, std::string_view json,
                                 std::size_t max_body);
  // The status of the last request's answer (0 when none came) and, when
  // none came, why.
  long last_status() const;
  SendFailure last_send_failure() const;

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The body of a GET whose status is not 400-599, read through `max_body`:
// "HTTP status client error (401 Unauthorized) for url (...)" and the like
// for refusals, "response too large" past the bound.
Result<std::string> get_body_limited(HttpClient& client, std::string_view url, std::string_view token,
                                     std::size_t max_body = MAX_CHAIN_JSON_BYTES);

// The bounded JSON download: GET `url` with the token, then `read` (a
// function from the body text to Result<T>, e.g. a record-list reader) on a
// body of at most 32 MiB. Each request of the node client passes its own reader.
template <class Reader>
auto get_json_limited(HttpClient& client, std::string_view url, std::string_view token, Reader&& read)
    -> std::invoke_result_t<Reader, std::string_view> {
  auto body = get_body_limited(client, url, token, MAX_CHAIN_JSON_BYTES);
  if (!body) return std::unexpected(std::move(body.error()));
  return std::forward<Reader>(read)(std::string_view(*body));
}

}  // namespace zuv::net
