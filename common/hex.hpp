#pragma once
// Hexadecimal text: lowercase out; the lenient decoder accepts either case.
// The chain's strict fixed-length decoders live with the consensus code.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace zuv {

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return out;
}

// Value of one hex digit of either case, or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Either case; nothing on an odd length or a non-hex character.
inline std::optional<std::vector<std::uint8_t>> from_hex_any_case(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int h = hex_digit_value(text[2 * i]), l = hex_digit_value(text[2 * i + 1]);
    if (h < 0 || l < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(h << 4 | l);
  }
  return out;
}

// Either case, with a general decoder's messages: "Odd number of digits", or
// "Invalid character 'c' at position i" (the byte shown as the code point of
// that value, zero-based position).
inline Result<std::vector<std::uint8_t>> decode_hex_reporting(std::string_view text) {
  if (text.size() % 2 != 0) return fail("Odd number of digits");
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int v = hex_digit_value(text[i]);
    if (v < 0) {
      const auto byte = static_cast<unsigned char>(text[i]);
      std::string shown;
      if (byte < 0x80) {
        shown.push_back(static_cast<char>(byte));
      } else {
        shown.push_back(static_cast<char>(0xc0 | (byte >> 6)));
        shown.push_back(static_cast<char>(0x80 | (byte & 0x3f)));
      }
      return fail("Invalid character '" + shown + "' at position " + std::to_string(i));
    }
    out[i / 2] = static_cast<std::uint8_t>(out[i / 2] << 4 | v);
  }
  return out;
}

}  // namespace zuv
