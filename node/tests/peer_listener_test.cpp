#include "node/peer_listener.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "node/tests/foreign_listener.hpp"

namespace zuv::node {
namespace {

using zuv::testing::ForeignListener;

// "127.0.0.1" or "::1" and a port, as a socket address.
sockaddr_storage address_of(const std::string& host, int port, socklen_t& len) {
  sockaddr_storage s{};
  if (host.find(':') == std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in*>(&s);
    a->sin_family = AF_INET;
    ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    a->sin_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&s);
    a->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    a->sin6_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof *a;
  }
  return s;
}

std::pair<std::string, int> text_of(const sockaddr_storage& s) {
  char text[INET6_ADDRSTRLEN] = {};
  if (s.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&s);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return {text, ntohs(a->sin_port)};
  }
  const auto* a = reinterpret_cast<const sockaddr_in6*>(&s);
  ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
  return {text, ntohs(a->sin6_port)};
}

// A listening socket of this process on `host` ("0.0.0.0"-like hosts are
// not needed: "::" with `dual_stack` takes IPv4 connections too), on a port
// the system picks. It accepts only when asked.
struct OwnListener {
  int fd = -1;
  int port = 0;
  OwnListener(const std::string& host, bool dual_stack = false) {
    socklen_t len = 0;
    sockaddr_storage s = address_of(host, 0, len);
    fd = ::socket(s.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int zero = 0;
    if (s.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (!dual_stack && s.ss_family == AF_INET6) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&s), len) != 0 || ::listen(fd, 8) != 0) {
      if (fd >= 0) ::close(fd);
      fd = -1;
      return;
    }
    sockaddr_storage bound{};
    len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    port = text_of(bound).second;
  }
  ~OwnListener() {
    if (fd >= 0) ::close(fd);
  }
};

// A connection from this process to `host`:`port`, with its two ends as the
// HTTP client's connection check gets them.
struct Connection {
  int fd = -1;
  net::ConnectionEnds ends;
  Connection(const std::string& host, int port) {
    socklen_t len = 0;
    const sockaddr_storage s = address_of(host, port, len);
    fd = ::socket(s.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&s), len) != 0) return;
    sockaddr_storage near{}, far{};
    socklen_t near_len = sizeof near, far_len = sizeof far;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&near), &near_len);
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&far), &far_len);
    std::tie(ends.local_address, ends.local_port) = text_of(near);
    std::tie(ends.remote_address, ends.remote_port) = text_of(far);
  }
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
  bool made() const { return ends.remote_port != 0; }
};

bool ipv6_loopback_here() {
  OwnListener probe("::1");
  return probe.fd >= 0;
}

// The far end of a connection to a listener of ours is ours before the
// listener accepts it, also when a dual-stack listener (listed among the
// IPv6 sockets) takes an IPv4 connection; an end its owner closed, or one
// no socket holds, has no owner to go by.
TEST(PeerListener, TheFarEndOfALoopbackConnectionIsItsListenersOwnersUntilClosed) {
  struct Case {
    const char* why;
    std::string listen_host;
    bool dual_stack;
    std::string connect_host;
  } cases[] = {
      {"IPv4 listener", "127.0.0.1", false, "127.0.0.1"},
      {"dual-stack listener, IPv4 connection", "::", true, "127.0.0.1"},
      {"IPv6 listener", "::1", false, "::1"},
  };
  const bool six = ipv6_loopback_here();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.connect_host == "::1" && !six) continue;
    OwnListener listener(c.listen_host, c.dual_stack);
    ASSERT_GE(listener.fd, 0);
    Connection connection(c.connect_host, listener.port);
    ASSERT_TRUE(connection.made());
    EXPECT_EQ(connection.ends.remote_port, listener.port);
    auto owner = far_end_owner(connection.ends);
    ASSERT_TRUE(owner.has_value()) << owner.error().message;
    EXPECT_EQ(*owner, own_user());
    EXPECT_TRUE(check_peer_listener(connection.ends, own_user()).has_value());

    // The listener takes the connection and closes its end.
    const int accepted = ::accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ::close(accepted);
    const std::string where = (c.connect_host == "::1" ? "[::1]" : c.connect_host) + ":" +
                              std::to_string(listener.port);
    auto closed = far_end_owner(connection.ends);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().message, "the far end of the connection to " + where + " is closing");
    auto refused = check_peer_listener(connection.ends, own_user());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "the owner of its listening socket cannot be known: " + closed.error().message);
  }

  // Ends that no socket of this machine holds.
  int gone_port = 0;
  {
    OwnListener gone("127.0.0.1");
    gone_port = gone.port;
  }
  const net::ConnectionEnds nowhere{"127.0.0.1", 1, "127.0.0.1", gone_port};
  auto none = far_end_owner(nowhere);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "no socket of this machine holds the far end of the connection to 127.0.0.1:" +
                                      std::to_string(gone_port));
}

// Another user's listener on the port, an IPv4 one or a dual-stack one:
// its owner is named and the rule refuses it.
TEST(PeerListener, AListenerOfAnotherUserIsRefusedByItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "listening as another user id needs root";
  const uid_t other = ForeignListener::unused_uid();
  for (const bool dual_stack : {false, true}) {
    SCOPED_TRACE(dual_stack ? "dual-stack" : "IPv4");
    int port = 0;
    {
      OwnListener free_now("127.0.0.1");
      port = free_now.port;
    }
    ForeignListener foreign(other, port, dual_stack);
    ASSERT_TRUE(foreign.listening());
    Connection connection("127.0.0.1", port);
    ASSERT_TRUE(connection.made());
    auto owner = far_end_owner(connection.ends);
    ASSERT_TRUE(owner.has_value()) << owner.error().message;
    EXPECT_EQ(*owner, other);
    auto refused = check_peer_listener(connection.ends, own_user());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "its listening socket belongs to user id " + std::to_string(other) +
                                           ", not to this node's user (0) or root");
    // The node's own user, were it that one, would be served.
    EXPECT_TRUE(check_peer_listener(connection.ends, other).has_value());
  }
}

}  // namespace
}  // namespace zuv::node
