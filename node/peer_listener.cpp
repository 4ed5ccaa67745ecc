#include "node/peer_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace zuv::node {
namespace {

// One end of a TCP connection; an IPv4-mapped IPv6 address stands as the
// IPv4 address, so that a connection to 127.0.0.1 taken by a dual-stack
// listener (listed among the IPv6 sockets) is found as well.
struct Endpoint {
  bool v4 = false;
  std::array<std::uint8_t, 16> address{};
  std::uint32_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

void unmap(Endpoint& e) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (e.v4 || std::memcmp(e.address.data(), kMapped, sizeof kMapped) != 0) return;
  e.v4 = true;
  std::memmove(e.address.data(), e.address.data() + 12, 4);
  std::memset(e.address.data() + 4, 0, 12);
}

std::optional<Endpoint> endpoint_of(const std::string& address, int port) {
  if (port <= 0 || port > 0xffff) return std::nullopt;
  Endpoint e;
  e.port = static_cast<std::uint32_t>(port);
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    e.v4 = true;
    std::memcpy(e.address.data(), &v4, sizeof v4);
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    std::memcpy(e.address.data(), &v6, sizeof v6);
    unmap(e);
  } else {
    return std::nullopt;
  }
  return e;
}

bool hex_number(std::string_view text, std::uint32_t& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90" as the system lists it: each 32-bit word of the address
// as a number in this machine's byte order (so its bytes in memory are the
// address's), then the port.
std::optional<Endpoint> listed_endpoint(std::string_view text, bool six) {
  const std::size_t colon = text.find(':');
  const std::size_t words = six ? 4 : 1;
  if (colon != words * 8) return std::nullopt;
  Endpoint e;
  e.v4 = !six;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint32_t word = 0;
    if (!hex_number(text.substr(w * 8, 8), word)) return std::nullopt;
    std::memcpy(e.address.data() + 4 * w, &word, 4);
  }
  if (!hex_number(text.substr(colon + 1), e.port) || e.port > 0xffff) return std::nullopt;
  unmap(e);
  return e;
}

struct Row {
  Endpoint local;
  Endpoint remote;
  std::uint32_t state = 0;
  std::uint32_t uid = 0;
};

// "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
std::optional<Row> listed_row(std::string_view line, bool six) {
  std::string_view fields[8];
  std::size_t n = 0;
  std::size_t at = 0;
  while (n < 8) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t end = std::min(line.find(' ', at), line.size());
    fields[n++] = line.substr(at, end - at);
    at = end;
  }
  Row row;
  auto local = listed_endpoint(fields[1], six);
  auto remote = listed_endpoint(fields[2], six);
  if (!local || !remote || !hex_number(fields[3], row.state)) return std::nullopt;
  const auto [end, ec] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), row.uid);
  if (ec != std::errc() || end != fields[7].data() + fields[7].size()) return std::nullopt;
  row.local = *local;
  row.remote = *remote;
  return row;
}

// The whole of a file of /proc (whose size says nothing), or the error of
// opening or reading it.
std::optional<std::string> read_listing(const char* path, int& error) {
  std::FILE* f = std::fopen(path, "re");
  if (f == nullptr) {
    error = errno;
    return std::nullopt;
  }
  std::string text;
  char buf[16384];
  std::size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  const bool failed = std::ferror(f) != 0;
  error = errno;
  std::fclose(f);
  if (failed) return std::nullopt;
  return text;
}

// Only these states have an owner that can still read: an end that its
// owner closed is listed as root's, and takes nothing in any more.
constexpr std::uint32_t kEstablished = 1;
constexpr std::uint32_t kSynReceived = 3;

}  // namespace

Result<std::uint32_t> far_end_owner(const net::ConnectionEnds& ends) {
  const auto near = endpoint_of(ends.local_address, ends.local_port);
  const auto far = endpoint_of(ends.remote_address, ends.remote_port);
  const bool bracket = ends.remote_address.find(':') != std::string::npos;
  const std::string where = (bracket ? "[" + ends.remote_address + "]" : ends.remote_address) + ":" +
                            std::to_string(ends.remote_port);
  if (!near || !far) return fail("the connection to " + where + " has an address this system does not list");
  std::optional<std::uint32_t> owner;
  bool closing = false;
  for (const bool six : {false, true}) {
    const char* path = six ? "/proc/net/tcp6" : "/proc/net/tcp";
    int error = 0;
    const auto text = read_listing(path, error);
    if (!text) {
      // A system without IPv6 has no list of its sockets.
      if (six && error == ENOENT) continue;
      return fail(std::string("cannot read ") + path + ": " + std::strerror(error));
    }
    std::string_view rest(*text);
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      const auto row = listed_row(line, six);  // the heading line does not read as a row
      if (!row || row->local != *far || row->remote != *near) continue;
      if (row->state != kEstablished && row->state != kSynReceived) {
        closing = true;
        continue;
      }
      if (owner && *owner != row->uid) return fail("two sockets of this machine hold the far end of " + where);
      owner = row->uid;
    }
  }
  if (owner) return *owner;
  if (closing) return fail("the far end of the connection to " + where + " is closing");
  return fail("no socket of this machine holds the far end of the connection to " + where);
}

std::uint32_t own_user() { return static_cast<std::uint32_t>(::geteuid()); }

Result<void> check_peer_listener(const net::ConnectionEnds& ends, std::uint32_t user) {
  auto owner = far_end_owner(ends);
  if (!owner) return fail("the owner of its listening socket cannot be known: " + owner.error().message);
  if (*owner != user && *owner != 0) {
    return fail("its listening socket belongs to user id " + std::to_string(*owner) + ", not to this node's user (" +
                std::to_string(user) + ") or root");
  }
  return {};
}

}  // namespace zuv::node
