/*
 * Checks how JsonValue prints doubles: the shortest text that reads back to the same value, with
 * ".0" added to whole numbers so they still read as floats. Exponent form takes over at 1e16 and
 * below 0.00001. The second test checks round-tripping on random bit patterns.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/json/json_value.hpp"

namespace zuv {
namespace {

TEST(JsonValueFloat, ShortestFormThatShowsItIsAFloat) {
  struct Case {
    double d;
    const char* want;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {120.0, "120.0"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {1.0 / 120.0, "0.008333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {123456789.125, "123456789.125"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonValue(c.d).dump(), c.want) << c.want;
}

TEST(JsonValueFloat, ReadsBackToTheSameDouble) {
  // Random 64-bit patterns cover every exponent, subnormals included. Non-finite values are
  // skipped because they have no JSON number form.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double d = 0;
    const std::uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    const std::string text = JsonValue(d).dump();
    double back = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(res.ec, std::errc()) << text;
    ASSERT_EQ(res.ptr, text.data() + text.size()) << text;
    // from_chars must consume the whole text, and comparing bits rather than values tells -0.0
    // apart from 0.0.
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
  }
}

}  // namespace
}  // namespace zuv
