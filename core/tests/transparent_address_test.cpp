#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "common/hex.hpp"
#include "core/encoding/ed25519_point.hpp"
#include "core/encoding/transparent_address.hpp"

namespace zuv {
namespace {

std::array<std::uint8_t, 32> key_of_seed(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  EXPECT_EQ(sodium_init() >= 0, true);
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  return pk;
}

std::array<std::uint8_t, 32> bytes32(const std::string& hex) {
  const auto v = from_hex_any_case(hex);
  std::array<std::uint8_t, 32> out{};
  std::copy(v->begin(), v->end(), out.begin());
  return out;
}

TEST(Ed25519Point, TellsSmallOrderFromLargeOrder) {
  // The eight points of small order, computed independently.
  const std::vector<std::string> torsion = {
      "0100000000000000000000000000000000000000000000000000000000000000",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0000000000000000000000000000000000000000000000000000000000000080",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
  };
  for (const auto& hex : torsion) {
    const auto p = ed25519_decode_point_vartime(bytes32(hex));
    ASSERT_TRUE(p.has_value()) << hex;
    EXPECT_TRUE(ed25519_has_small_order_vartime(*p)) << hex;
  }
  // The base point, and the base point plus a point of order 8 (large order
  // but outside the prime-order subgroup): not weak.
  for (const std::string hex : {"5866666666666666666666666666666666666666666666666666666666666666",
                                "98519eadf35b995233b51b5cd23e9cc5a28b639b5a4af0ec903cb960d81b7819"}) {
    const auto p = ed25519_decode_point_vartime(bytes32(hex));
    ASSERT_TRUE(p.has_value()) << hex;
    EXPECT_FALSE(ed25519_has_small_order_vartime(*p)) << hex;
  }
}

TEST(Ed25519Point, RefusesWhatIsNoPoint) {
  const std::vector<std::pair<std::string, const char*>> refused = {
      {"0200000000000000000000000000000000000000000000000000000000000000", "y = 2 is not on the curve"},
      {"0700000000000000000000000000000000000000000000000000000000000000", "y = 7 is not on the curve"},
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "y = p is not below p"},
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "y = p + 1 is not below p"},
      {"0100000000000000000000000000000000000000000000000000000000000080", "x = 0 with the sign bit"},
  };
  for (const auto& [hex, why] : refused) EXPECT_FALSE(ed25519_decode_point_vartime(bytes32(hex)).has_value()) << why;
}

TEST(Ed25519Point, AgreesWithLibsodiumOnGeneratedKeys) {
  ASSERT_GE(sodium_init(), 0);
  for (int i = 0; i < 64; ++i) {
    std::array<std::uint8_t, 32> p{};
    crypto_core_ed25519_random(p.data());
    const auto decoded = ed25519_decode_point_vartime(p);
    ASSERT_TRUE(decoded.has_value()) << to_hex(p);
    EXPECT_FALSE(ed25519_has_small_order_vartime(*decoded)) << to_hex(p);
  }
  // Random bytes that libsodium takes as a valid point must decode here too.
  int valid = 0;
  for (int i = 0; i < 512; ++i) {
    std::array<std::uint8_t, 32> b{};
    randombytes_buf(b.data(), b.size());
    if (crypto_core_ed25519_is_valid_point(b.data()) == 1) {
      ++valid;
      const auto decoded = ed25519_decode_point_vartime(b);
      ASSERT_TRUE(decoded.has_value()) << to_hex(b);
      EXPECT_FALSE(ed25519_has_small_order_vartime(*decoded));
    }
  }
  EXPECT_GT(valid, 0);
}

TEST(TransparentAddress, WrittenAddressesPass) {
  for (std::uint8_t fill : {0, 1, 7, 200, 255}) {
    const auto pk = key_of_seed(fill);
    const std::string address = transparent_address_v2(pk);
    EXPECT_EQ(address.size(), 79u);
    EXPECT_EQ(address.substr(0, 7), "zuvdev2");
    EXPECT_EQ(address.substr(7, 64), to_hex(pk));
    EXPECT_TRUE(parse_transparent_address_v2(address).has_value()) << address;
  }
}

TEST(TransparentAddress, ChecksumIsSha256OfNetworkAndKey) {
  const auto pk = key_of_seed(3);
  const std::string preimage = "zuv-shielded-devnet-2:" + to_hex(pk);
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(preimage.data()), preimage.size());
  EXPECT_EQ(transparent_address_v2(pk).substr(71), to_hex(digest).substr(0, 8));
}

TEST(TransparentAddress, RefusalsCarryTheirMessage) {
  const std::string good = transparent_address_v2(key_of_seed(9));
  std::string upper = good;
  for (std::size_t i = 7; i < 71; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  std::string last_changed = good;
  last_changed.back() = last_changed.back() == '0' ? '1' : '0';
  std::string non_ascii = good;
  non_ascii[20] = '\xc3';
  std::string v1 = good;
  v1[6] = '1';
  const auto weak_key = bytes32("0100000000000000000000000000000000000000000000000000000000000000");
  const auto order8_key = bytes32("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
  const auto off_curve = bytes32("0200000000000000000000000000000000000000000000000000000000000000");
  std::string not_hex = good;
  not_hex[10] = 'g';

  struct Case {
    std::string text;
    std::string message;
    const char* why;
  };
  const std::vector<Case> cases = {
      {good.substr(0, 78), "invalid v2 transparent address", "78 characters"},
      {good + "0", "invalid v2 transparent address", "80 characters"},
      {non_ascii, "invalid v2 transparent address", "a non-ASCII byte"},
      {v1, "invalid v2 transparent address", "the older prefix"},
      {"", "invalid v2 transparent address", "empty"},
      {upper, "noncanonical hex", "upper-case key digits"},
      {not_hex, "noncanonical hex", "a non-hex key digit"},
      {transparent_address_v2(off_curve), "signature error", "a key that is no curve point"},
      {transparent_address_v2(weak_key), "address checksum/weak key", "the identity with a good checksum"},
      {transparent_address_v2(order8_key), "address checksum/weak key", "a point of order 8"},
      {last_changed, "address checksum/weak key", "last character changed"},
  };
  for (const auto& c : cases) {
    const auto r = parse_transparent_address_v2(c.text);
    ASSERT_FALSE(r.has_value()) << c.why;
    EXPECT_EQ(r.error().message, c.message) << c.why;
  }
}

}  // namespace
}  // namespace zuv
