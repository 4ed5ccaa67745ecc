// The real node against hostile local clients: many idle connections under
// a small descriptor limit, connections that stop half way or trickle their
// request, clients that never read their replies, and a flood of large
// bodies that never show a token. Every load here is bounded in count
// and time and ends by itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/node_cluster.hpp"

namespace zuv::e2e {
namespace {

using namespace std::chrono_literals;

// A plain loopback connection, closed when destroyed.
class Conn {
 public:
  // `receive_buffer`: the size asked for this end's receive buffer (0: the
  // kernel's), set before connecting.
  explicit Conn(int port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ >= 0 && receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  Conn(Conn&& o) noexcept : fd_(std::exchange(o.fd_, -1)), ok_(o.ok_) {}
  Conn(const Conn&) = delete;
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  // Sends all of `bytes`; false when the server has closed meanwhile.
  bool send_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // True once the server has closed its side: a read sees the end or an error.
  bool closed_by_server() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n <= 0;
  }
  // Sends what the connection takes now of `bytes` and drops that part.
  void send_some(std::string& bytes) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) bytes.erase(0, static_cast<std::size_t>(n));
  }
  int local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
  }

 private:
  int fd_;
  bool ok_ = false;
};

// Whether the node still holds its end of the loopback connection from
// `client_port` (the system's table of TCP sockets has it established). A
// client that never reads cannot see the node hang up: the kernel drops the
// reset while the client's receive buffer is full.
bool node_holds(int node_port, int client_port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto port_of = [](const std::string& address) {
      return static_cast<int>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    if (port_of(local) == node_port && port_of(remote) == client_port && state == "01") return true;
  }
  return false;
}

// CPU seconds the process has used so far (user and system).
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // fields 3..13
  unsigned long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM").
long status_kib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Raises this process's own descriptor limit so it can hold `n` sockets.
bool allow_descriptors(rlim_t n) {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return false;
  if (l.rlim_cur >= n) return true;
  if (l.rlim_max < n) return false;
  l.rlim_cur = n;
  return ::setrlimit(RLIMIT_NOFILE, &l) == 0;
}

// The node under `ulimit -n` = `descriptors` (0: as inherited).
std::unique_ptr<Background> start_node(const TempDir& dir, int port, const std::string& token, int descriptors = 0) {
  std::string script = "exec \"$@\"";
  if (descriptors > 0) script = "ulimit -n " + std::to_string(descriptors) + " && " + script;
  auto node = std::make_unique<Background>(
      std::vector<std::string>{"/bin/sh", "-c", script, "sh", zuv_program(), "node", "--db", dir.file("node.db"),
                               "--bind", "127.0.0.1:" + std::to_string(port)},
      Env{{{"ZUV_RPC_TOKEN", token}}, {}});
  if (!node->wait_for_output("Experimental shielded devnet at", 30s)) return nullptr;
  return node;
}

bool status_answers(int port, std::chrono::milliseconds within) {
  auto client = net::HttpClient::create({.timeout = within});
  if (!client) return false;
  auto body = net::get_body_limited(*client, "http://127.0.0.1:" + std::to_string(port) + "/status", "");
  return body.has_value() && body->find("\"network\":\"zuv-shielded-devnet-2\"") != std::string::npos;
}

TEST(NodeUnderLoad, IdleConnectionsNeitherLockClientsOutNorSpin) {
  ASSERT_TRUE(allow_descriptors(4096)) << "this test holds 1,100 sockets";
  TempDir dir;
  const int port = free_port();
  auto node = start_node(dir, port, random_token(), 1024);
  ASSERT_TRUE(node) << "the node did not start";

  std::vector<Conn> idle;
  for (int i = 0; i < 1100; ++i) {
    idle.emplace_back(port);
    ASSERT_TRUE(idle.back().ok()) << "connection " << i;
  }
  std::this_thread::sleep_for(1s);  // the node takes them all in
  EXPECT_TRUE(status_answers(port, 1000ms)) << "a new client waited behind the idle ones";
  EXPECT_NE(node->error_output().find("http: connection limit reached"), std::string::npos)
      << "the 1,100 connections should pass the cap of 960: " << node->error_output();

  const double before = cpu_seconds(node->pid());
  std::this_thread::sleep_for(5s);
  const double used = cpu_seconds(node->pid()) - before;
  EXPECT_LT(used, 0.5) << "CPU seconds in 5 s with 1,100 idle connections";
  std::cout << "[ figures  ] node CPU time over 5 s with 1,100 idle connections: " << used << " s\n";
  EXPECT_TRUE(status_answers(port, 1000ms));
  EXPECT_TRUE(node->running());
}

// With the node's own time-outs: a connection that sends nothing is closed
// after 30 s, a head that stops half way after 10 s, a body that stops half
// way or trickles in a byte at a time when it falls behind the lowest rate
// (10 s of grace for a small one), and replies that the client never reads
// after 30 s without progress; none of them much before. A new client is
// served all the while.
TEST(NodeUnderLoad, StalledConnectionsAreClosedAfterTheirTimeOuts) {
  TempDir dir;
  const int port = free_port();
  const std::string token = random_token();
  auto node = start_node(dir, port, token);
  ASSERT_TRUE(node) << "the node did not start";

  const std::string post_head = "POST /transactions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Authorization: Bearer " + token + "\r\nContent-Length: 100\r\n\r\n";
  // Far more replies than the kernel's buffers would take (about 15 MB and
  // 9 MB), fed as fast as the node reads them.
  std::string pipelined_status, pipelined_chain;
  for (int i = 0; i < 20000; ++i) pipelined_status += "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < 30000; ++i) {
    pipelined_chain += "GET /chain HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  }
  struct Stalled {
    const char* what;
    std::string sent;
    std::chrono::seconds timeout;
    Conn conn;
    bool unread = false;  // never reads: the node's socket table tells when it is closed
    std::chrono::seconds every{0};  // then one more byte this often
    std::string feed{};             // pipelined requests still to send
    std::chrono::steady_clock::time_point closed{};
  };
  std::vector<Stalled> stalled;
  stalled.push_back({"idle", "", 30s, Conn(port)});
  stalled.push_back({"half a head", "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n", 10s, Conn(port)});
  stalled.push_back({"half a body", post_head + "{\"network\":", 10s, Conn(port)});
  stalled.push_back({"a small body, a byte every 2 s", post_head + "{", 10s, Conn(port), false, 2s});
  stalled.push_back({"pipelined /status, never read", "", 30s, Conn(port, 4096), true, 0s, pipelined_status});
  stalled.push_back({"pipelined /chain with the token, never read", "", 30s, Conn(port, 4096), true, 0s, pipelined_chain});
  const auto start = std::chrono::steady_clock::now();
  for (auto& s : stalled) {
    ASSERT_TRUE(s.conn.ok()) << s.what;
    ASSERT_TRUE(s.conn.send_all(s.sent)) << s.what;
    s.conn.send_some(s.feed);
  }
  std::this_thread::sleep_for(500ms);
  for (const auto& s : stalled) {
    if (s.unread) {
      ASSERT_TRUE(node_holds(port, s.conn.local_port())) << s.what;
    }
  }
  const auto give_up = start + 40s;
  auto next_byte = start;
  auto next_status = start;
  int served = 0, asked = 0;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    bool open = false;
    for (auto& s : stalled) {
      if (s.closed != std::chrono::steady_clock::time_point{}) continue;
      const bool closed = s.unread ? !node_holds(port, s.conn.local_port()) : s.conn.closed_by_server();
      if (closed) {
        s.closed = now;
        continue;
      }
      open = true;
      if (s.every.count() != 0 && now >= next_byte) s.conn.send_all(" ");
      if (!s.feed.empty()) s.conn.send_some(s.feed);
    }
    if (now >= next_byte) next_byte += 2s;
    if (now >= next_status) {
      ++asked;
      if (status_answers(port, 1000ms)) ++served;
      next_status += 5s;
    }
    if (!open || std::chrono::steady_clock::now() > give_up) break;
    std::this_thread::sleep_for(100ms);
  }
  for (const auto& s : stalled) {
    if (s.closed == std::chrono::steady_clock::time_point{}) {
      ADD_FAILURE() << s.what << " was still open after 40 s";
      continue;
    }
    const double after = std::chrono::duration<double>(s.closed - start).count();
    const double timeout = static_cast<double>(s.timeout.count());
    EXPECT_GT(after, timeout - 1.5) << s.what << " closed after " << after << " s";
    EXPECT_LT(after, timeout + 3.0) << s.what << " closed after " << after << " s";
  }
  EXPECT_EQ(served, asked) << "a new client was not served while the slow ones held their connections";
  EXPECT_TRUE(status_answers(port, 1000ms));
}

// 2,000 posts without a token, each one byte short of 1 MiB: the bodies
// that the node holds are bounded together, so its memory stays small, and
// it keeps answering.
TEST(NodeUnderLoad, UnauthenticatedBodiesCannotPinMemory) {
  constexpr int kPosts = 2000;
  ASSERT_TRUE(allow_descriptors(kPosts + 256)) << "this test holds 2,000 sockets";
  TempDir dir;
  const int port = free_port();
  auto node = start_node(dir, port, random_token());
  ASSERT_TRUE(node) << "the node did not start";

  const std::string head =
      "POST /blocks HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 1048576\r\n\r\n";
  const std::string body(1048575, ' ');
  std::vector<Conn> posts;
  int sent_whole = 0;
  for (int i = 0; i < kPosts; ++i) {
    posts.emplace_back(port);
    if (posts.back().ok() && posts.back().send_all(head) && posts.back().send_all(body)) ++sent_whole;
  }
  const long peak_kib = status_kib(node->pid(), "VmHWM");
  const long rss_kib = status_kib(node->pid(), "VmRSS");
  EXPECT_GT(sent_whole, 0);
  EXPECT_LT(peak_kib, 256 * 1024) << "peak resident KiB";
  EXPECT_LT(rss_kib, 256 * 1024) << "resident KiB";
  // The client's socket buffers still hold bodies the node has not read,
  // spread over hundreds of connections; a new client is read in turn with
  // them, which on one core takes a few seconds (2.2-2.7 s seen), on more
  // cores tens of milliseconds.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(status_answers(port, 10000ms)) << node->error_output();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  EXPECT_TRUE(node->running());
  std::cout << "[ figures  ] " << sent_whole << " of " << kPosts << " bodies sent whole; node peak RSS " << peak_kib / 1024
            << " MiB, now " << rss_kib / 1024 << " MiB; /status answered after " << waited.count() << " ms\n";
}

}  // namespace
}  // namespace zuv::e2e
