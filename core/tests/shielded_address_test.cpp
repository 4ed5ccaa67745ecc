/*
 * Tests the shielded key and address encoding. Key derivation must depend only on the secret and
 * the account number, and the account must fit in 31 bits. Written addresses must be 88-character
 * lowercase bech32m texts that parse back to the same text. Each malformed text must be refused
 * with its own message, whether it has the wrong case, the wrong human-readable part, a broken
 * checksum, the wrong length or a bad key encoding.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/encoding/bech32m.hpp"
#include "core/encoding/shielded_address.hpp"

namespace zuv {
namespace {

// A 32-byte secret with every byte equal to `fill`, so different fills give different secrets.
std::array<std::uint8_t, 32> secret_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> s{};
  s.fill(fill);
  return s;
}

// Encodes any bytes with a valid bech32m checksum, so that the cases below reach the length and
// key checks rather than failing at the checksum.
std::string encode_raw(const std::vector<std::uint8_t>& bytes, std::string_view hrp = "zuvshielddev") {
  return bech32m_encode(hrp, bytes_to_5bit(bytes));
}

TEST(ShieldedKeys, DerivationIsDeterministicPerAccountAndBounded) {
  const auto secret = secret_of(7);
  const auto a0 = derive_spending_key(secret, 0);
  const auto a0_again = derive_spending_key(secret, 0);
  const auto a1 = derive_spending_key(secret, 1);
  ASSERT_TRUE(a0 && a0_again && a1);
  EXPECT_TRUE(a0->bytes() == a0_again->bytes());
  EXPECT_FALSE(a0->bytes() == a1->bytes());
  EXPECT_FALSE(a0->bytes() == derive_spending_key(secret_of(8), 0)->bytes());

  // 2'147'483'647 is 2^31 − 1, the largest account accepted; 2^31 is refused with the integer
  // conversion message.
  EXPECT_TRUE(derive_spending_key(secret, 2'147'483'647).has_value());
  const auto too_big = derive_spending_key(secret, 2'147'483'648u);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().message, "out of range integral type conversion attempted");
}

TEST(ShieldedAddress, WrittenTextsParseBack) {
  const auto key = derive_spending_key(secret_of(7), 0);
  ASSERT_TRUE(key.has_value());
  const std::string first = shielded_address_at(*key, 0);
  const std::string second = shielded_address_at(*key, 1);
  EXPECT_NE(first, second);
  for (const auto& text : {first, second}) {
    EXPECT_EQ(text.size(), 88u);
    // These 13 characters are the 12-character human-readable part plus the separator "1".
    EXPECT_EQ(text.substr(0, 13), "zuvshielddev1");
    EXPECT_EQ(text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
    const auto parsed = parse_shielded_address(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(encode_shielded_address(*parsed), text);
  }
  // The diversifier index sits little-endian in the low bytes.
  const auto parsed = parse_shielded_address(second);
  // The parsed diversifier must equal the one that address_at gives for external index 1.
  EXPECT_EQ(parsed->diversifier(), orchard::FullViewingKey::from_spending_key(*key)
                                       .address_at(orchard::diversifier_index_from_u32(1), orchard::Scope::External)
                                       .diversifier());
}

TEST(ShieldedAddress, RefusalsCarryTheirMessage) {
  const auto key = derive_spending_key(secret_of(7), 0);
  const std::string good = shielded_address_at(*key, 0);
  // The raw payload is what the malformed cases below copy and change.
  const auto raw = parse_shielded_address(good)->to_bytes();
  const std::vector<std::uint8_t> raw_bytes(raw.begin(), raw.end());

  std::string upper = good;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string one_upper = good;
  one_upper[20] = static_cast<char>(std::toupper(static_cast<unsigned char>(one_upper[20])));
  if (one_upper == good) one_upper[21] = static_cast<char>(std::toupper(static_cast<unsigned char>(one_upper[21])));
  std::string changed = good;
  // Swapping between 'q' and 'p' keeps the character in the bech32 alphabet, so the text parses
  // and only the checksum fails.
  changed[30] = changed[30] == 'q' ? 'p' : 'q';

  // The good payload is 43 bytes, so one byte fewer gives 42 and one byte more gives 44.
  std::vector<std::uint8_t> short_raw(raw_bytes.begin(), raw_bytes.end() - 1);
  std::vector<std::uint8_t> long_raw = raw_bytes;
  long_raw.push_back(0);
  std::vector<std::uint8_t> identity = raw_bytes;
  // The first 11 bytes are kept, and every byte after them is zeroed, which the case below labels
  // as the identity transmission key.
  std::fill(identity.begin() + 11, identity.end(), 0);
  std::vector<std::uint8_t> off_curve = raw_bytes;
  std::fill(off_curve.begin() + 11, off_curve.end(), 0);
  off_curve[11] = 2;  // x = 2: x^3 + 5 is not a square

  struct Case {
    std::string text;
    std::string message;
    const char* why;
  };
  // Whole-text upper case is reported like another network, while mixed case fails as a parse.
  const std::vector<Case> cases = {
      {upper, "wrong shielded address network/case", "all upper case"},
      {encode_raw(raw_bytes, "zuvshieldmain"), "wrong shielded address network/case", "another human-readable part"},
      {one_upper, "parse failed", "mixed case"},
      {changed, "invalid checksum", "one data character replaced"},
      {encode_raw(short_raw), "wrong address length", "42 bytes"},
      {encode_raw(long_raw), "wrong address length", "44 bytes"},
      {encode_raw(identity), "invalid cryptographic encoding", "the identity as transmission key"},
      {encode_raw(off_curve), "invalid cryptographic encoding", "no curve point"},
  };
  // Each case must fail, and with exactly its own message, so a refusal cannot pass by failing at
  // an earlier check.
  for (const auto& c : cases) {
    const auto r = parse_shielded_address(c.text);
    ASSERT_FALSE(r.has_value()) << c.why;
    EXPECT_EQ(r.error().message, c.message) << c.why;
  }
}

}  // namespace
}  // namespace zuv
