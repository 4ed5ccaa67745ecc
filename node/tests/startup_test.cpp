#include "node/startup.hpp"

#include <gtest/gtest.h>

namespace zuv::node {
namespace {

namespace ip = boost::asio::ip;

ip::tcp::endpoint at(const char* address, unsigned short port = 18880) {
  return {ip::make_address(address), port};
}

TEST(StartupAccess, LoopbackBindAndStrongVisibleAsciiToken) {
  const std::string letters32(32, 'a');
  struct Case {
    const char* why;
    const char* bind;
    std::string token;
    bool ok;
  } cases[] = {
      {"32 letters on 127.0.0.1", "127.0.0.1", letters32, true},
      {"any 127/8 address", "127.5.6.7", letters32, true},
      {"IPv6 loopback", "::1", letters32, true},
      {"visible ASCII punctuation", "127.0.0.1", std::string(31, '~') + "!", true},
      {"31 bytes", "127.0.0.1", std::string(31, 'a'), false},
      {"all interfaces", "0.0.0.0", letters32, false},
      {"private network", "192.168.1.2", letters32, false},
      {"IPv4-mapped loopback", "::ffff:127.0.0.1", letters32, false},
      {"IPv6 any", "::", letters32, false},
      {"space inside", "127.0.0.1", std::string(16, 'a') + " " + std::string(15, 'a'), false},
      {"tab inside", "127.0.0.1", std::string(16, 'a') + "\t" + std::string(15, 'a'), false},
      {"no-break space", "127.0.0.1", std::string(30, 'a') + "\xC2\xA0", false},
      {"ideographic space", "127.0.0.1", std::string(29, 'a') + "\xE3\x80\x80", false},
      // No header can carry these bytes, so the token could never be presented.
      {"33 bytes of three-byte letters", "127.0.0.1", [] {
         std::string s;
         for (int i = 0; i < 11; ++i) s += "\xE6\x97\xA5";
         return s;
       }(), false},
      {"control character", "127.0.0.1", std::string(31, 'a') + "\x1C", false},
      {"DEL", "127.0.0.1", std::string(31, 'a') + "\x7F", false},
  };
  for (const auto& c : cases) {
    auto r = check_access_config(at(c.bind), SecretBytes(std::string_view(c.token)));
    EXPECT_EQ(r.has_value(), c.ok) << c.why;
    if (!r) {
      EXPECT_EQ(r.error().message, "loopback and strong RPC token required") << c.why;
    }
  }
}

TEST(StartupBanner, ShowsTheConfiguredAddress) {
  EXPECT_EQ(banner_line(at("127.0.0.1")),
            "Experimental shielded devnet at http://127.0.0.1:18880; no mainnet; independent audit pending");
  EXPECT_EQ(banner_line(at("::1")),
            "Experimental shielded devnet at http://[::1]:18880; no mainnet; independent audit pending");
  EXPECT_EQ(banner_line(at("127.0.0.2", 0)),
            "Experimental shielded devnet at http://127.0.0.2:0; no mainnet; independent audit pending");
}

}  // namespace
}  // namespace zuv::node
