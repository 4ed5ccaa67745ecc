#pragma once
// A listener of another user id on a loopback port, for tests run as root:
// a forked child drops to that id (no account needs to exist) before it
// makes its socket, accepts every connection and reads each to its end.
// It tells the test through a pipe when it listens, when it accepts and
// how many bytes arrive. Killed when destroyed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>

namespace zuv::testing {

class ForeignListener {
 public:
  // A user id that no account of this machine has, from `from` upwards.
  static uid_t unused_uid(uid_t from = 4243) {
    uid_t uid = from;
    while (::getpwuid(uid) != nullptr) ++uid;
    return uid;
  }

  // Listens on 127.0.0.1:`port`, or with `dual_stack` on [::]:`port` taking
  // IPv4 connections too (listed among the IPv6 sockets).
  ForeignListener(uid_t uid, int port, bool dual_stack = false) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      listen_as(uid, port, dual_stack, fds[1]);  // never returns
    }
    ::close(fds[1]);
    from_child_ = fds[0];
    if (pid_ < 0) return;
    // The child says 'L' once it listens, or 'E' and gives up.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!listening_ && !failed_ && std::chrono::steady_clock::now() < end) {
      read_reports(true);
    }
  }
  ~ForeignListener() { stop(); }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  bool listening() const { return listening_; }
  // Connections accepted and bytes received so far.
  int connections() {
    read_reports(false);
    return accepted_;
  }
  std::uint64_t bytes() {
    read_reports(false);
    return bytes_;
  }
  // Ends the child and frees its port.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (from_child_ >= 0) {
      ::close(from_child_);
      from_child_ = -1;
    }
  }

 private:
  // In the child: only calls that are safe after a fork in a threaded process.
  [[noreturn]] static void listen_as(uid_t uid, int port, bool dual_stack, int report) {
    auto say = [report](char kind, std::uint64_t n) {
      char record[9];
      record[0] = kind;
      std::memcpy(record + 1, &n, sizeof n);
      (void)!::write(report, record, sizeof record);
    };
    const gid_t gid = static_cast<gid_t>(uid);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
      say('E', 1);
      ::_exit(1);
    }
    const int fd = ::socket(dual_stack ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    const int one = 1, zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int bound = -1;
    if (dual_stack) {
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_any;
      a.sin6_port = htons(static_cast<std::uint16_t>(port));
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (fd < 0 || bound != 0 || ::listen(fd, 16) != 0) {
      say('E', 2);
      ::_exit(1);
    }
    say('L', 0);
    for (;;) {
      const int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      say('A', 0);
      char buf[4096];
      ssize_t n = 0;
      while ((n = ::read(c, buf, sizeof buf)) > 0) say('B', static_cast<std::uint64_t>(n));
      ::close(c);
    }
  }

  void read_reports(bool wait) {
    if (from_child_ < 0) return;
    for (;;) {
      if (!wait) {
        pollfd p{from_child_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return;
      }
      char record[9];
      std::size_t got = 0;
      while (got < sizeof record) {
        const ssize_t n = ::read(from_child_, record + got, sizeof record - got);
        if (n <= 0) {
          failed_ = true;
          return;
        }
        got += static_cast<std::size_t>(n);
      }
      std::uint64_t n = 0;
      std::memcpy(&n, record + 1, sizeof n);
      switch (record[0]) {
        case 'L': listening_ = true; break;
        case 'A': ++accepted_; break;
        case 'B': bytes_ += n; break;
        default: failed_ = true; break;
      }
      if (wait) return;
    }
  }

  pid_t pid_ = -1;
  int from_child_ = -1;
  bool listening_ = false;
  bool failed_ = false;
  int accepted_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace zuv::testing
