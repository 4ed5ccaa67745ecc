/*
 * Checks bech32m_decode and bech32m_encode against fixed strings. Valid strings must decode and
 * then re-encode in lowercase to the same text. Invalid ones must be refused with either a parse
 * or a checksum message and at least one cause. The byte to 5-bit group conversion is checked
 * separately for round trips and for how leftover bits are dropped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/encoding/bech32m.hpp"

namespace zuv {
namespace {

TEST(Bech32m, AcceptsPublishedValidStrings) {
  const std::vector<std::string> valid = {
      "A1LQFN3A",
      "a1lqfn3a",
      "an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6",
      "abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx",
      "11" + std::string(82, 'l') + "ludsr8",
      "split1checkupstagehandshakeupstreamerranterredcaperredlc445v",
      "?1v759aa",
  };
  for (const auto& text : valid) {
    const auto decoded = bech32m_decode(text);
    ASSERT_TRUE(decoded.has_value()) << text << ": " << decoded.error().message;
    // Writing it again in lowercase gives the lowercase text back.
    std::string lower = text;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Both the hrp and the expected text are lowered, so an all-upper-case input such as A1LQFN3A
    // must re-encode to its lowercase form.
    std::string hrp = decoded->hrp;
    for (auto& c : hrp) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(bech32m_encode(hrp, decoded->data), lower);
  }
}

TEST(Bech32m, EncodesTheCharsetInReverse) {
  std::vector<std::uint8_t> groups;
  // Groups 31 down to 0 use every charset index once, in reverse order.
  for (int v = 31; v >= 0; --v) groups.push_back(static_cast<std::uint8_t>(v));
  EXPECT_EQ(bech32m_encode("abcdef", groups), "abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx");
  // An empty data part still gets the six checksum characters after the separator.
  EXPECT_EQ(bech32m_encode("a", {}), "a1lqfn3a");
}

TEST(Bech32m, RefusalsCarryTheirMessage) {
  struct Case {
    std::string text;
    std::string message;
    const char* why;
  };
  // Errors in characters, case or structure report parse failed. Strings that get past parsing
  // report invalid checksum, including one too short after the separator to hold a checksum.
  const std::vector<Case> cases = {
      {std::string("\x20") + "1xj0phk", "parse failed", "human-readable character below 33"},
      {std::string("\x7f") + "1g6xzxy", "parse failed", "human-readable character above 126"},
      {std::string("\x80") + "1vctc34", "parse failed", "non-ASCII human-readable character"},
      {"an84characterslonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11d6pts4",
       "parse failed", "human-readable part of 84 characters"},
      {"qyrz8wqd2c9m", "parse failed", "no separator"},
      {"1qyrz8wqd2c9m", "parse failed", "empty human-readable part"},
      {"y1b0jsk6g", "parse failed", "data character outside the set"},
      {"lt1igcx5c0", "parse failed", "data character outside the set"},
      {"a1lqfn3\xc3\xa9", "parse failed", "non-ASCII data character"},
      {"a1LQFN3A", "parse failed", "mixed case"},
      {"mm1crxm3i", "parse failed", "checksum character outside the set"},
      {"in1muywd", "invalid checksum", "fewer than 6 characters after the separator"},
      {"M1VUXWEZ", "invalid checksum", "checksum over the upper-case part"},
      {"A12UEL5L", "invalid checksum", "checksum of the older kind"},
      {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", "invalid checksum", "checksum of the older kind"},
      {"abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryy", "invalid checksum", "last character changed"},
      {"a1" + std::string(1021, 'q'), "invalid checksum", "1024 characters"},
  };
  for (const auto& c : cases) {
    const auto r = bech32m_decode(c.text);
    ASSERT_FALSE(r.has_value()) << c.why;
    EXPECT_EQ(r.error().message, c.message) << c.why;
    EXPECT_FALSE(r.error().causes.empty()) << c.why;
  }
}

TEST(Bech32m, FiveBitGroupsRoundTrip) {
  std::vector<std::uint8_t> bytes;
  // The values i*37+11 wrap modulo 256, giving varied bit patterns across the 43 bytes.
  for (int i = 0; i < 43; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  const auto groups = bytes_to_5bit(bytes);
  EXPECT_EQ(groups.size(), 69u);  // 344 bits, the last group padded
  EXPECT_EQ(bytes_from_5bit(groups), bytes);
  // Leftover bits are dropped, whatever they hold.
  std::vector<std::uint8_t> odd = groups;
  odd.back() |= 0x01;  // the one padding bit
  EXPECT_EQ(bytes_from_5bit(odd), bytes);
  // Five more bits make 350: 43 whole bytes plus 6 leftover bits, which are dropped.
  odd.push_back(31);
  EXPECT_EQ(bytes_from_5bit(odd).size(), 43u);
}

}  // namespace
}  // namespace zuv
