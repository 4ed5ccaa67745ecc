#pragma once
// A tiny blocking HTTP/1.1 server on 127.0.0.1 for client tests: one
// connection at a time, each request recorded, each answer produced by the
// test's handler as raw response bytes. An empty answer holds the connection
// open without replying until the server stops (for time-out tests);
// kResetAnswer resets the connection without a reply, kCloseAnswer closes it
// without one; kCloseAnswer + bytes sends the bytes first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zuv::net::testing {

struct RecordedRequest {
  std::string head;  // request line and headers, as received
  std::string body;
  std::string request_line() const { return head.substr(0, head.find("\r\n")); }
  bool has_header_line(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
};

inline const std::string kResetAnswer = "<reset the connection>";
inline const std::string kCloseAnswer = "<close the connection>";

// "HTTP/1.1 <status> <text>" with a Content-Length and the body.
inline std::string http_reply(int status, const std::string& body, const std::string& reason = "Whatever") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class TestHttpServer {
 public:
  using Handler = std::function<std::string(const RecordedRequest&)>;

  // `port` 0: one the system picks. A failure throws with the call that
  // failed, the address and the system's reason (ports run out on a busy
  // machine, descriptors in a test that limits them).
  explicit TestHttpServer(Handler handler, std::uint16_t port = 0) : handler_(std::move(handler)) {
    const std::string address = "127.0.0.1:" + std::to_string(port);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) fail("socket", address);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind", address);
    if (::listen(listen_fd_, 8) != 0) fail("listen", address);
    socklen_t len = sizeof addr;
    if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) fail("getsockname", address);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TestHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Connections served to their end, and the bytes that came in over all
  // of them, whole requests or not.
  int connections_served() const { return served_; }
  std::size_t bytes_received() const { return bytes_; }

 private:
  // Throws "test HTTP server: <call> <address>: <reason>", closing the socket.
  [[noreturn]] void fail(const char* call, const std::string& address) {
    const int err = errno;
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("test HTTP server: " + std::string(call) + " " + address + ": " + std::strerror(err));
  }

  // Waits for `fd` to become readable, giving up when the server stops.
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      const int rc = ::poll(&p, 1, 20);
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return false;
    }
    return false;
  }

  void run() {
    while (wait_readable(listen_fd_)) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
      ++served_;
    }
  }

  void serve(int fd) {
    RecordedRequest req;
    std::string data;
    char buf[65536];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(fd)) return;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      bytes_ += static_cast<std::size_t>(n);
      data.append(buf, static_cast<std::size_t>(n));
    }
    req.head = data.substr(0, head_end + 2);
    std::size_t body_len = 0;
    for (const char* name : {"\r\ncontent-length: ", "\r\nContent-Length: "}) {
      const auto at = req.head.find(name);
      if (at != std::string::npos) body_len = std::stoul(req.head.substr(at + std::string(name).size()));
    }
    req.body = data.substr(head_end + 4);
    while (req.body.size() < body_len) {
      if (!wait_readable(fd)) return;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      bytes_ += static_cast<std::size_t>(n);
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
    }
    const std::string reply = handler_(req);
    if (reply == kResetAnswer) {
      const linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      return;
    }
    if (reply.starts_with(kCloseAnswer)) {
      send_all(fd, reply.substr(kCloseAnswer.size()));
      ::shutdown(fd, SHUT_WR);
      return;
    }
    if (reply.empty()) {
      while (wait_readable(fd)) {
        if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
      }
      return;
    }
    send_all(fd, reply);
    ::shutdown(fd, SHUT_WR);
  }

  static void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the client stopped reading
      sent += static_cast<std::size_t>(n);
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::atomic<std::size_t> bytes_{0};
  std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace zuv::net::testing
