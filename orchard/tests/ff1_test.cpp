/*
 * Checks the FF1 format-preserving cipher over AES-256 in three ways. Published samples in radix
 * 10 and 36 must encrypt to their expected digit strings. Inputs outside the accepted range must
 * yield no value. Each known key's diversifier key must permute index 0 into the recorded default
 * diversifier. Digits are passed as vectors of 16-bit values, one per symbol.
 */
#include <gtest/gtest.h>

#include <string>

#include "orchard/ff1.hpp"
#include "orchard/tests/hex_array.hpp"

namespace zuv::orchard {
namespace {

// Maps '0'-'9' to 0-9 and lowercase letters from 10 upward, so 'x' becomes 120 - 97 + 10 = 33,
// inside radix 36.
std::vector<std::uint16_t> digits_of(const std::string& text) {
  std::vector<std::uint16_t> d;
  for (char c : text) d.push_back(static_cast<std::uint16_t>(c <= '9' ? c - '0' : c - 'a' + 10));
  return d;
}

// The AES-256 samples published with the FF1 standard.
TEST(Ff1, PublishedAes256Samples) {
  const auto key = testing::hex_array<32>("2b7e151628aed2a6abf7158809cf4f3cef4359d8d580aa4f7f036d6f04fc6a94");
  struct Row {
    std::uint32_t radix;
    const char* tweak;
    const char* plaintext;
    const char* ciphertext;
  };
  const Row rows[] = {
      {10, "", "0123456789", "6657667009"},
      {10, "39383736353433323130", "0123456789", "1001623463"},
      {36, "3737373770717273373737", "0123456789abcdefghi", "xs8a0azh2avyalyzuwd"},
  };
  for (const auto& r : rows) {
    const auto tweak = testing::hex_bytes(r.tweak);
    const auto out = ff1_aes256_encrypt(key, r.radix, tweak, digits_of(r.plaintext));
    // ASSERT stops this test before the dereference on the next line if encryption refused the
    // row.
    ASSERT_TRUE(out.has_value()) << r.plaintext;
    EXPECT_EQ(*out, digits_of(r.ciphertext)) << r.plaintext;
  }
}

TEST(Ff1, RefusesInputsOutsideItsRange) {
  const std::array<std::uint8_t, 32> key{};
  const std::vector<std::uint16_t> one{1}, bad_digit{0, 2}, ok{0, 1};
  // Each refusal changes one thing relative to the accepted call at the end: a one-digit input, a
  // digit 2 in radix 2, radix 1, and 200 digits.
  EXPECT_FALSE(ff1_aes256_encrypt(key, 2, {}, one).has_value());
  EXPECT_FALSE(ff1_aes256_encrypt(key, 2, {}, bad_digit).has_value());
  EXPECT_FALSE(ff1_aes256_encrypt(key, 1, {}, ok).has_value());
  EXPECT_FALSE(ff1_aes256_encrypt(key, 2, {}, std::vector<std::uint16_t>(200, 0)).has_value());
  EXPECT_TRUE(ff1_aes256_encrypt(key, 2, {}, ok).has_value());
}

// The default diversifier of each known key is the permutation of index 0.
TEST(Ff1, DefaultDiversifierOfKnownKeys) {
  const std::array<std::uint8_t, 11> index0{};
  for (const auto& c : testing::load_vectors("orchard_key_components.json")) {
    const auto dk = testing::hex_array<32>(c.at("dk"));
    EXPECT_EQ(testing::hex_of(ff1_diversifier(dk, index0)), c.at("default_d").get<std::string>());
    const auto internal_dk = testing::hex_array<32>(c.at("internal_dk"));
    // The internal-scope key must give a different permutation of the same index.
    EXPECT_NE(ff1_diversifier(internal_dk, index0), ff1_diversifier(dk, index0));
  }
}

}  // namespace
}  // namespace zuv::orchard
