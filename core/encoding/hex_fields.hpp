#pragma once
// Strict decoding of the fixed-size byte strings of the chain records: exactly
// 2N characters from "0123456789abcdef", so every byte string has one accepted
// text. Anything else (length, upper case, spaces, "0x", non-ASCII) is refused
// with the single message "noncanonical hex".
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.hpp"

namespace zuv {

inline constexpr std::string_view NONCANONICAL_HEX = "noncanonical hex";

namespace hex_detail {

// The value of each byte as a lowercase hex digit, 0xff for every byte that is not one.
inline constexpr std::array<std::uint8_t, 256> kLowerHexValue = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(0xff);
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  return t;
}();

// Decodes the 2 * out.size() characters of `text` into `out` by table, one
// pass with no branch per character (long fields, such as proofs, go fast);
// false when any character is not a lowercase hex digit, `out` then holding
// nothing useful.
inline bool decode_lower_hex(std::string_view text, std::span<std::uint8_t> out) {
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t hi = kLowerHexValue[static_cast<unsigned char>(text[2 * i])];
    const std::uint8_t lo = kLowerHexValue[static_cast<unsigned char>(text[2 * i + 1])];
    bad |= static_cast<std::uint8_t>(hi | lo);
    out[i] = static_cast<std::uint8_t>(hi << 4 | (lo & 0x0f));
  }
  return (bad & 0xf0) == 0;
}

}  // namespace hex_detail

template <std::size_t N>
[[nodiscard]] Result<std::array<std::uint8_t, N>> decode_hex_exact(std::string_view text) {
  if (text.size() != 2 * N) return fail(std::string(NONCANONICAL_HEX));
  std::array<std::uint8_t, N> out{};
  if (!hex_detail::decode_lower_hex(text, out)) return fail(std::string(NONCANONICAL_HEX));
  return out;
}

[[nodiscard]] Result<std::array<std::uint8_t, 32>> decode_hex_32(std::string_view text);
[[nodiscard]] Result<std::array<std::uint8_t, 64>> decode_hex_64(std::string_view text);
[[nodiscard]] Result<std::array<std::uint8_t, 80>> decode_hex_80(std::string_view text);
[[nodiscard]] Result<std::array<std::uint8_t, 580>> decode_hex_580(std::string_view text);

}  // namespace zuv
