#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/hex.hpp"
#include "common/secret.hpp"
#include "common/u128.hpp"

namespace zuv {
namespace {

TEST(U128, ProductsSumsAndDecimalText) {
  const U128 max64sq = U128::mul64(~0ULL, ~0ULL);
  EXPECT_EQ(max64sq, U128(0xfffffffffffffffeULL, 1));
  EXPECT_EQ(max64sq.to_string(), "340282366920938463426481119284349108225");
  EXPECT_EQ(U128::mul64(1ULL << 63, 2), U128(1, 0));
  EXPECT_EQ(U128::max().to_string(), "340282366920938463463374607431768211455");
  EXPECT_EQ(U128(0).to_string(), "0");
  EXPECT_EQ(U128(~0ULL).checked_add(1), U128(1, 0));
  EXPECT_FALSE(U128::max().checked_add(1).has_value());
  EXPECT_FALSE(U128(~0ULL, 5).checked_add(U128(1, 0)).has_value());
  EXPECT_LT(U128(0, ~0ULL), U128(1, 0));
}

TEST(Error, ContextKeepsTheChainNearestFirst) {
  const Error inner("signature error");
  const Error outer = inner.context("invalid transaction").context("could not submit");
  EXPECT_EQ(outer.message, "could not submit");
  ASSERT_EQ(outer.causes.size(), 2u);
  EXPECT_EQ(outer.causes[0], "invalid transaction");
  EXPECT_EQ(outer.causes[1], "signature error");
}

TEST(Hex, LowercaseOutAnyCaseIn) {
  const std::vector<std::uint8_t> bytes{0x00, 0xab, 0xff};
  EXPECT_EQ(to_hex(bytes), "00abff");
  EXPECT_EQ(from_hex_any_case("00ABff"), bytes);
  EXPECT_FALSE(from_hex_any_case("abc").has_value());
  EXPECT_FALSE(from_hex_any_case("zz").has_value());

  EXPECT_EQ(decode_hex_reporting("00ABff").value(), bytes);
  EXPECT_EQ(decode_hex_reporting("abc").error().message, "Odd number of digits");
  EXPECT_EQ(decode_hex_reporting("00zz").error().message, "Invalid character 'z' at position 2");
  EXPECT_EQ(decode_hex_reporting("0\xe9").error().message, "Invalid character '\xc3\xa9' at position 1");
}

TEST(SecretBytes, GrowsAndComparesWithoutLosingBytes) {
  SecretBytes s;
  for (int i = 0; i < 200; ++i) s.push_back(static_cast<std::uint8_t>(i));
  ASSERT_EQ(s.size(), 200u);
  EXPECT_EQ(s.data()[199], 199);
  SecretBytes copy = s;
  EXPECT_EQ(copy, s);
  SecretBytes moved = std::move(copy);
  EXPECT_EQ(moved, s);
  s.clear();
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace zuv

#include "common/blake2b.hpp"

namespace zuv {
namespace {

TEST(Blake2b, PersonalisationChangesTheDigestAndPiecesConcatenate) {
  const std::uint8_t ab[] = {'a', 'b'};
  const std::uint8_t a[] = {'a'}, b[] = {'b'};
  const auto whole = blake2b_personal<64>("Zcash_ExpandSeed", {ab});
  const auto split = blake2b_personal<64>("Zcash_ExpandSeed", {a, b});
  EXPECT_EQ(whole, split);
  EXPECT_NE(whole, (blake2b_personal<64>("ZcashIP32Orchard", {ab})));
  // Without personalisation it is plain BLAKE2b-512 of "abc"-style inputs: check one known digest.
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  const auto plain = blake2b_personal<64>("", {abc});
  EXPECT_EQ(to_hex(plain).substr(0, 32), "ba80a53f981c4d0d6a2797b69f12f6e9");
}

}  // namespace
}  // namespace zuv
