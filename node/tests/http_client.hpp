#pragma once
// A raw loopback HTTP client for tests: sends exact request bytes and reads
// one reply, so odd paths, headers and bodies reach the server unchanged.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>
#include <string>

namespace zuv::node::http_test {

struct RawReply {
  bool answered = false;  // false: the server closed without a reply
  unsigned status = 0;
  std::string content_type;  // "<none>" when absent
  std::string content_length;
  std::string allow;
  std::string body;
};

class RawClient {
 public:
  explicit RawClient(unsigned short port) : RawClient(port, [](boost::asio::ip::tcp::socket&) {}) {}
  // `before` sets socket options before the connection is made.
  template <class Before>
  RawClient(unsigned short port, Before before) : socket_(ioc_) {
    socket_.open(boost::asio::ip::tcp::v4());
    before(socket_);
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }

  void send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

  RawReply read(bool head = false) {
    namespace http = boost::beast::http;
    RawReply out;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(head);
    boost::beast::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    if (ec) return out;
    const auto& res = parser.get();
    out.answered = true;
    out.status = res.result_int();
    auto field = [&](http::field f) {
      auto it = res.find(f);
      return it == res.end() ? std::string("<none>") : std::string(it->value());
    };
    out.content_type = field(http::field::content_type);
    out.content_length = field(http::field::content_length);
    out.allow = field(http::field::allow);
    out.body = res.body();
    return out;
  }

  RawReply exchange(const std::string& bytes, bool head = false) {
    send(bytes);
    return read(head);
  }

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// "METHOD target HTTP/1.1" with Host, the extra header lines and a body
// with its Content-Length (none when the body is absent).
inline std::string request_text(const std::string& method, const std::string& target,
                                const std::string& headers = "", const std::optional<std::string>& body = {}) {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
  if (body) out += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  out += "\r\n";
  if (body) out += *body;
  return out;
}

}  // namespace zuv::node::http_test
