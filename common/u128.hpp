#pragma once
// Unsigned 128-bit arithmetic for cumulative work and the proof-of-work
// product, without compiler-only types in public interfaces.
#include <cstdint>
#include <compare>
#include <optional>
#include <string>

namespace zuv {

struct U128 {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;

  constexpr U128() = default;
  constexpr U128(std::uint64_t low) : hi(0), lo(low) {}  // NOLINT: widening is natural
  constexpr U128(std::uint64_t high, std::uint64_t low) : hi(high), lo(low) {}

  constexpr auto operator<=>(const U128&) const = default;

  static constexpr U128 max() { return {~0ULL, ~0ULL}; }

  // Full 64x64 -> 128 product; never overflows.
  static constexpr U128 mul64(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a0 = a & 0xffffffffULL, a1 = a >> 32;
    const std::uint64_t b0 = b & 0xffffffffULL, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffULL) + (p10 & 0xffffffffULL);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xffffffffULL)};
  }

  // Sum, or nothing when it would pass 2^128 - 1.
  [[nodiscard]] constexpr std::optional<U128> checked_add(const U128& o) const {
    U128 r{hi + o.hi, lo + o.lo};
    const bool carry = r.lo < lo;
    if (r.hi < hi) return std::nullopt;
    if (carry) {
      if (r.hi == ~0ULL) return std::nullopt;
      ++r.hi;
    }
    return r;
  }

  // Decimal digits, as JSON writes a 128-bit number.
  [[nodiscard]] std::string to_string() const {
    if (hi == 0) return std::to_string(lo);
    std::string digits;
    U128 v = *this;
    while (v.hi != 0 || v.lo != 0) {
      // Divide by 10 using 32-bit limbs.
      std::uint64_t limbs[4] = {v.hi >> 32, v.hi & 0xffffffffULL, v.lo >> 32, v.lo & 0xffffffffULL};
      std::uint64_t rem = 0;
      for (auto& l : limbs) {
        const std::uint64_t cur = (rem << 32) | l;
        l = cur / 10;
        rem = cur % 10;
      }
      v = {(limbs[0] << 32) | limbs[1], (limbs[2] << 32) | limbs[3]};
      digits.insert(digits.begin(), static_cast<char>('0' + rem));
    }
    return digits;
  }
};

}  // namespace zuv
