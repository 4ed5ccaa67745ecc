#pragma once
// Strict decoding of the fixed-size byte strings of the chain records: exactly
// 2N characters from "0123456789abcdef", so every byte string has one accepted
// text. Anything else (length, upper case, spaces, "0x", non-ASCII) is refused
// with the single message "noncanonical hex".
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/error.hpp"

namespace zuv {

inline constexpr std::string_view NONCANONICAL_HEX = "noncanonical hex";

template <std::size_t N>
[[nodiscard]] Result<std::array<std::uint8_t, N>> decode_hex_exact(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (text.size() != 2 * N) return fail(std::string(NONCANONICAL_HEX));
  for (const char c : text) {
    if (digit(c) < 0) return fail(std::string(NONCANONICAL_HEX));
  }
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
  }
  return out;
}

[[nodiscard]] Result<std::array<std::uint8_t, 32>> decode_hex_32(std::string_view text);
[[nodiscard]] Result<std::array<std::uint8_t, 64>> decode_hex_64(std::string_view text);
[[nodiscard]] Result<std::array<std::uint8_t, 80>> decode_hex_80(std::string_view text);
[[nodiscard]] Result<std::array<std::uint8_t, 580>> decode_hex_580(std::string_view text);

}  // namespace zuv
