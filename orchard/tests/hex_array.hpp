#pragma once
// Fixed-size byte arrays from the known-answer files' hex strings.
#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "orchard/tests/vectors.hpp"

namespace zuv::orchard::testing {

template <std::size_t N>
std::array<std::uint8_t, N> hex_array(const nlohmann::json& v) {
  const auto b = hex_bytes(v);
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(b.size(), N) << v;
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

inline std::string hex_of(std::span<const std::uint8_t> b) { return to_hex(b); }

}  // namespace zuv::orchard::testing
