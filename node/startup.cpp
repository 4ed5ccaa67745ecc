#include "node/startup.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace zuv::node {

namespace ip = boost::asio::ip;

bool is_loopback_bind(const ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == ip::address_v6::loopback();
}

Result<void> check_access_config(const ip::tcp::endpoint& bind, const SecretBytes& token) {
  const auto bytes = token.span();
  const bool visible = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) { return c >= 0x21 && c <= 0x7E; });
  if (!is_loopback_bind(bind.address()) || token.size() < kMinTokenBytes || !visible) {
    return fail("loopback and strong RPC token required");
  }
  return {};
}

std::optional<ip::tcp::endpoint> parse_socket_address(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const ip::address address = ip::make_address(std::string(host), ec);
  if (ec || address.is_v6() != bracketed) return std::nullopt;
  if (address.is_v6() && address.to_v6().scope_id() != 0) return std::nullopt;
  return ip::tcp::endpoint(address, static_cast<unsigned short>(port));
}

std::string banner_line(const ip::tcp::endpoint& bind) {
  std::string address = bind.address().to_string();
  if (bind.address().is_v6()) address = "[" + address + "]";
  return "Experimental shielded devnet at http://" + address + ":" + std::to_string(bind.port()) +
         "; no mainnet; independent audit pending";
}

}  // namespace zuv::node
