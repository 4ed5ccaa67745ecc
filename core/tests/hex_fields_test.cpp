/*
 * Tests decode_hex_32, decode_hex_64, decode_hex_80 and decode_hex_580. Each turns exactly twice
 * its byte width in lowercase hex digits into a byte array, high digit first. Every other text
 * gets the same error, "noncanonical hex", with no causes, whatever is wrong with it: length,
 * case, prefix, spaces, stray characters or multi-byte characters.
 */
#include "core/encoding/hex_fields.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zuv {
namespace {

TEST(HexFields, DecodesExactLowercaseDigits) {
  const std::string digits = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";
  const auto got = decode_hex_32(digits);
  ASSERT_TRUE(got.has_value());
  // Each pair of digits becomes one byte in order, the first digit as the high nibble: "00" gives
  // 0x00 and "ab" gives 0xab.
  const std::array<std::uint8_t, 32> want = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                                             0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
                                             0xcd, 0xef, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78};
  EXPECT_EQ(*got, want);

  std::array<std::uint8_t, 32> zeros{}, ones{};
  ones.fill(0xff);
  EXPECT_EQ(decode_hex_32(std::string(64, '0')).value(), zeros);
  std::string ff;
  for (int i = 0; i < 32; ++i) ff += "ff";
  EXPECT_EQ(decode_hex_32(ff).value(), ones);

  // Each width accepts exactly its own length.
  EXPECT_TRUE(decode_hex_64(std::string(128, 'a')).has_value());
  EXPECT_TRUE(decode_hex_80(std::string(160, 'b')).has_value());
  // 1160 'c' digits decode to 580 bytes of 0xcc; the last one, at index 579, is checked.
  const auto big = decode_hex_580(std::string(1160, 'c'));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ((*big)[579], 0xcc);
}

// Every byte value, in a high and in a low nibble's place: exactly the
// sixteen lowercase digits pass, each with its own value.
TEST(HexFields, EveryByteValueInEitherNibble) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    // Computed for every byte but compared only when it is a digit.
    const int value = c <= '9' ? c - '0' : c - 'a' + 10;
    // Positions 20 and 21 are the high and low digit of byte 10. At 20 the value lands shifted
    // left by four and at 21 unchanged, so 'b' at 20 gives 0xb0.
    for (const std::size_t at : {std::size_t{20}, std::size_t{21}}) {
      std::string text(64, '0');
      text[at] = ch;
      const auto got = decode_hex_32(text);
      ASSERT_EQ(got.has_value(), digit) << "byte " << c << " at " << at;
      if (digit) {
        EXPECT_EQ((*got)[10], at == 20 ? value << 4 : value) << "byte " << c << " at " << at;
      }
    }
  }
}

TEST(HexFields, RefusesEveryOtherTextWithOneMessage) {
  const std::string good(64, 'a');
  std::string upper = good;
  upper[17] = 'A';
  // Length counts bytes, not characters. A two-byte character inside 64 bytes is refused as a
  // non-digit, and 64 characters in 65 bytes are refused on length.
  std::string utf8_64 = std::string(62, '0') + "\xc3\xa9";   // 64 bytes, one two-byte character
  std::string utf8_65 = std::string(63, '0') + "\xc3\xa9";   // 64 characters, 65 bytes
  struct Case {
    const char* why;
    std::string text;
  };
  const Case cases32[] = {
      {"empty", ""},
      {"63 digits", std::string(63, '0')},
      {"65 digits", std::string(65, '0')},
      {"128 digits", std::string(128, '0')},
      {"one upper-case digit", upper},
      {"0x prefix", "0x" + std::string(62, '0')},
      {"leading space", " " + std::string(63, '0')},
      {"trailing space", std::string(63, '0') + " "},
      {"sign", "+" + std::string(63, '0')},
      {"letter past f", std::string(63, '0') + "g"},
      {"NUL byte", std::string(63, '0') + std::string(1, '\0')},
      {"two-byte character in 64 bytes", utf8_64},
      {"64 characters in 65 bytes", utf8_65},
  };
  for (const auto& c : cases32) {
    const auto got = decode_hex_32(c.text);
    ASSERT_FALSE(got.has_value()) << c.why;
    EXPECT_EQ(got.error().message, "noncanonical hex") << c.why;
    EXPECT_TRUE(got.error().causes.empty()) << c.why;
  }
  const Case wrong_widths[] = {{"1158 for 580", std::string(1158, '0')}, {"1162 for 580", std::string(1162, '0')}};
  for (const auto& c : wrong_widths) EXPECT_EQ(decode_hex_580(c.text).error().message, "noncanonical hex") << c.why;
  EXPECT_EQ(decode_hex_80(std::string(162, '0')).error().message, "noncanonical hex");
  EXPECT_EQ(decode_hex_80(std::string(158, '0')).error().message, "noncanonical hex");
  // decode_hex_64 takes 128 digits, so 64 digits, the right count for 32 bytes, are refused.
  EXPECT_EQ(decode_hex_64(std::string(64, '0')).error().message, "noncanonical hex");
}

}  // namespace
}  // namespace zuv
