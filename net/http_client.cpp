#include "net/http_client.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <cstring>

#include <mutex>
#include <optional>

#include "common/secret.hpp"

namespace zuv::net {
namespace {

std::once_flag g_curl_once;
CURLcode g_curl_init = CURLE_OK;

// A header value may hold visible bytes, spaces and tabs only.
bool header_value_ok(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

struct Headers {
  curl_slist* list = nullptr;
  // A line may carry the API token: wiped before libcurl frees its copy.
  ~Headers() {
    for (curl_slist* n = list; n != nullptr; n = n->next) sodium_memzero(n->data, std::strlen(n->data));
    curl_slist_free_all(list);
  }
  bool add(const char* line) {
    curl_slist* next = curl_slist_append(list, line);
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

struct Sink {
  std::string* body;
  std::size_t max;
  bool over = false;
};

std::size_t write_bounded(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  const std::size_t room = sink->max - sink->body->size();
  if (len > room) {
    // Keep what fits and stop the transfer: the rest is never read.
    sink->body->append(data, room);
    sink->over = true;
    return 0;
  }
  sink->body->append(data, len);
  return len;
}

// What the connection check said about the connection of one request.
struct BeforeRequest {
  const ConnectionCheck* check;
  std::optional<Error> refusal;
  bool unfinished = false;  // the check threw
};

// libcurl calls this once the connection of a request is made (or taken
// from an earlier request) and before the request is sent.
int before_request(void* user, char* remote_address, char* local_address, int remote_port, int local_port) {
  auto* before = static_cast<BeforeRequest*>(user);
  try {
    const ConnectionEnds ends{local_address, local_port, remote_address, remote_port};
    auto checked = (*before->check)(ends);
    if (checked) return CURL_PREREQFUNC_OK;
    before->refusal = std::move(checked.error());
  } catch (...) {
    // Nothing may leave a C callback (nor be made in it now); an unfinished
    // check refuses.
    before->unfinished = true;
  }
  return CURL_PREREQFUNC_ABORT;
}

Error builder_error(std::string_view detail) { return Error("builder error: " + std::string(detail)); }

// The failure of a transfer that got no status line, from its code and the
// bytes of the answer's head it counted (whole lines only: less than a line
// is an empty reply to libcurl).
SendFailure send_failure_of(CURLcode rc, long head_bytes) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT: return SendFailure::refused;
    case CURLE_OPERATION_TIMEDOUT: return SendFailure::timed_out;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return head_bytes == 0 ? SendFailure::dropped : SendFailure::other;
    default: return SendFailure::other;
  }
}

}  // namespace

std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

struct HttpClient::Impl {
  CURL* curl = nullptr;
  HttpClientOptions options;
  long last_status = 0;
  SendFailure last_failure = SendFailure::none;
  char errbuf[CURL_ERROR_SIZE] = {};
  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  Result<HttpResponse> perform(std::string_view url, std::string_view token, const std::string_view* json,
                               std::size_t max_body);
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  std::call_once(g_curl_once, [] { g_curl_init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (g_curl_init != CURLE_OK) return fail(builder_error(curl_easy_strerror(g_curl_init)));
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr) return fail(builder_error("cannot create an HTTP handle"));
  return HttpClient(std::move(impl));
}

Result<HttpResponse> HttpClient::get(std::string_view url, std::string_view token, std::size_t max_body) {
  return impl_->perform(url, token, nullptr, max_body);
}

Result<HttpResponse> HttpClient::post_json(std::string_view url, std::string_view token, std::string_view json,
                                           std::size_t max_body) {
  return impl_->perform(url, token, &json, max_body);
}

Result<HttpResponse> HttpClient::Impl::perform(std::string_view url, std::string_view token,
                                               const std::string_view* json, std::size_t max_body) {
  last_status = 0;
  last_failure = SendFailure::none;
  // Checked before anything is built: nothing is sent for a bad value.
  if (!header_value_ok(token)) return fail(builder_error("invalid header value"));
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return fail(builder_error("invalid URL"));

  CURL* h = curl;
  curl_easy_reset(h);
  const std::string url_text(url);
  HttpResponse response;
  Sink sink{&response.body, max_body};
  Headers headers;
  {
    SecretBytes auth(std::string_view("authorization: Bearer "));
    auth.append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
    auth.push_back(0);
    // libcurl keeps its own copy of the line until the list is freed.
    if (!headers.add(reinterpret_cast<const char*>(auth.data()))) return fail(builder_error("out of memory"));
  }
  if (json != nullptr) {
    if (!headers.add("content-type: application/json")) return fail(builder_error("out of memory"));
    // No "Expect: 100-continue" round trip before a large body.
    if (!headers.add("Expect:")) return fail(builder_error("out of memory"));
  }

  errbuf[0] = 0;
  bool set_ok = true;
  auto set = [&](CURLoption opt, auto value) { set_ok = set_ok && curl_easy_setopt(h, opt, value) == CURLE_OK; };
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_URL, url_text.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http");
  set(CURLOPT_PROXY, "");    // no proxy, also none from the environment
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTPHEADER, headers.list);
  set(CURLOPT_WRITEFUNCTION, &write_bounded);
  set(CURLOPT_WRITEDATA, &sink);
  BeforeRequest before{&options.check_connection, std::nullopt, false};
  if (options.check_connection) {
    set(CURLOPT_PREREQFUNCTION, &before_request);
    set(CURLOPT_PREREQDATA, &before);
  }
  if (json != nullptr) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, json->data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json->size()));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (!set_ok) return fail(builder_error(errbuf[0] != 0 ? errbuf : "cannot set up the request"));

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  long head_bytes = 0;
  curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &head_bytes);
  response.status = status;
  last_status = status;
  response.over_limit = sink.over;
  // Nothing of the request is kept on the handle after it is done.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, nullptr);
  // The check refused the connection: nothing of the request went out.
  if (before.refusal) return fail(std::move(*before.refusal));
  if (before.unfinished) return fail("connection check failed");
  const std::string detail = errbuf[0] != 0 ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.over)) {
    if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) return fail(builder_error(detail));
    if (status == 0) {
      last_failure = send_failure_of(rc, head_bytes);
      return fail(std::string(kSendErrorPrefix) + url_text + "): " + detail);
    }
    // A refusal status counts for more than a body cut short.
    if (status < 400 || status > 599)
      return fail("error reading response body from url (" + url_text + "): " + detail);
  }
  return response;
}

long HttpClient::last_status() const { return impl_->last_status; }
SendFailure HttpClient::last_send_failure() const { return impl_->last_failure; }

Result<std::string> get_body_limited(HttpClient& client, std::string_view url, std::string_view token,
                                     std::size_t max_body) {
  auto response = client.get(url, token, max_body);
  if (!response) return fail(response.error());
  const long status = response->status;
  if (status >= 400 && status <= 599) {
    const char* kind = status < 500 ? "HTTP status client error (" : "HTTP status server error (";
    return fail(kind + std::to_string(status) + " " + std::string(http_reason_phrase(status)) + ") for url (" +
                std::string(url) + ")");
  }
  if (response->over_limit) return fail("response too large");
  return std::move(response->body);
}

}  // namespace zuv::net
