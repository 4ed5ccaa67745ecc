#pragma once
// The GLV split of a scalar for the curves' endomorphism phi(P) = [lambda]P:
// k = k1 + k2 lambda (mod r) with |k1|, |k2| < 2^129, so [k]P = [k1]P +
// [k2]phi(P) needs half the doublings. Internal to pasta/.
//
// With a short basis (a1, b1), (a2, b2) of the lattice {(x, y) : x + y
// lambda = 0 mod r} (determinant r), c1 = b2 k / r and c2 = -b1 k / r give
// (k, 0) = c1 (a1, b1) + c2 (a2, b2) exactly. Rounding c1, c2 down to
// integers leaves (k1, k2) = e1 (a1, b1) + e2 (a2, b2) with 0 <= e1, e2 <
// 1 + k / 2^256 < 1.25 (g below is floor(2^256 b / r), one more unit of
// error). With these bases a1, a2 > 0 and b1 < 0 < b2, so 0 <= k1 < 1.25
// (a1 + a2) and |k2| < 1.25 max(-b1, b2): below 2^127.6 for Pallas, and
// below 2^128.2 (k1) and 2^126.6 (k2) for Vesta, whose a2 is the long one.
#include <array>
#include <cstdint>
#include <utility>

#include "pasta/fields.hpp"

namespace zuv::pasta::detail {

// g1 = floor(2^256 b2 / r), g2 = floor(2^256 (-b1) / r), which give
// c1 = floor(k g1 / 2^256) and c2 = floor(k g2 / 2^256); the basis values are
// those the split multiplies by. Computed once with an independent script
// and checked by the tests (k1 + k2 lambda = k, both halves short).
template <class Scalar>
struct GlvBasis;
template <>
struct GlvBasis<Fp> {  // Vesta's scalars
  static constexpr Limbs g1 = {0x32c49e4c00000003ULL, 0x279a745902a2654eULL, 1, 0};
  static constexpr Limbs g2 = {0xff2b871bffffffffULL, 0x279a745903c12455ULL, 1, 0};
  static constexpr Limbs neg_b1 = {0x7fcae1c700000000ULL, 0x49e69d1640f04915ULL, 0, 0};
  static constexpr Limbs b2 = {0x8cb1279300000001ULL, 0x49e69d1640a89953ULL, 0, 0};
};
template <>
struct GlvBasis<Fq> {  // Pallas's scalars
  static constexpr Limbs g1 = {0x31f0256800000002ULL, 0x4f34e8b2066389a4ULL, 2, 0};
  static constexpr Limbs g2 = {0x32c49e4bffffffffULL, 0x279a745902a2654eULL, 1, 0};
  static constexpr Limbs neg_b1 = {0x8cb1279300000000ULL, 0x49e69d1640a89953ULL, 0, 0};
  static constexpr Limbs b2 = {0x0c7c095a00000001ULL, 0x93cd3a2c8198e269ULL, 0, 0};
};

// floor(k g / 2^256) for k < 2^256 and g < 2^192. Fixed loops and
// multiplications only: constant time.
inline Limbs mul_high(const Limbs& k, const Limbs& g) {
  __extension__ typedef unsigned __int128 u128;
  std::uint64_t t[8] = {};
  for (int i = 0; i < 4; ++i) {
    u128 carry = 0;
    for (int j = 0; j < 4; ++j) {
      const u128 s = static_cast<u128>(k[i]) * g[j] + t[i + j] + carry;
      t[i + j] = static_cast<std::uint64_t>(s);
      carry = s >> 64;
    }
    t[i + 4] = static_cast<std::uint64_t>(carry);
  }
  return Limbs{t[4], t[5], t[6], t[7]};
}

// One half of a split: the magnitude (below 2^129: limb 2 is 0 or 1, limb 3 0) and
// whether the half is negative.
struct GlvHalf {
  bool negative = false;
  Limbs magnitude{};
};

// v as sign and magnitude, the magnitude the smaller of v and r - v.
// Constant time: a full subtraction decides, a mask selects.
template <class Scalar>
GlvHalf signed_form(const Scalar& v) {
  const Limbs a = v.to_limbs();
  const Limbs b = (-v).to_limbs();
  std::uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) (void)sbb(b[i], a[i], borrow);  // borrow: r - v < v
  const std::uint64_t mask = 0 - borrow;
  GlvHalf h;
  for (int i = 0; i < 4; ++i) h.magnitude[i] = (a[i] & ~mask) | (b[i] & mask);
  h.negative = borrow != 0;
  return h;
}

// k = k1 + k2 lambda with both halves below 2^129 in magnitude. Constant
// time: the same multiplications and selections whatever k is.
template <class Scalar>
std::pair<GlvHalf, GlvHalf> glv_split(const Scalar& k, const Scalar& lambda) {
  using B = GlvBasis<Scalar>;
  const Limbs kl = k.to_limbs();
  const Scalar c1 = Scalar::from_limbs_reduced(mul_high(kl, B::g1));
  const Scalar c2 = Scalar::from_limbs_reduced(mul_high(kl, B::g2));
  // k2 = -(c1 b1 + c2 b2); k1 = k - k2 lambda, so k1 + k2 lambda = k for any c1, c2.
  const Scalar k2 = c1 * Scalar::from_limbs_reduced(B::neg_b1) - c2 * Scalar::from_limbs_reduced(B::b2);
  const Scalar k1 = k - k2 * lambda;
  return {signed_form(k1), signed_form(k2)};
}

// Signed digits of width 5 of a magnitude below 2^129, least significant
// first: 25 digits in [-16, 16) with a carry upward, and a top digit (bits
// 125 to 129, at most 15 plus the carry) in [0, 16]. Arithmetic only, no
// branch on the value.
inline constexpr int kGlvWindow = 5;
inline constexpr int kGlvDigits = 26;
inline constexpr int kGlvTable = 16;  // [1]P .. [16]P

inline std::array<std::int8_t, kGlvDigits> glv_digits(const Limbs& m) {
  std::array<std::int8_t, kGlvDigits> d{};
  int carry = 0;
  for (int i = 0; i < kGlvDigits; ++i) {
    const int bit = kGlvWindow * i;
    std::uint64_t w = m[bit / 64] >> (bit % 64);
    if (bit % 64 > 64 - kGlvWindow && bit / 64 < 3) w |= m[bit / 64 + 1] << (64 - bit % 64);
    int v = static_cast<int>(w & 31) + carry;
    if (i + 1 < kGlvDigits) {
      carry = (v + 16) >> 5;  // 1 when v >= 16
      v -= carry << 5;
    }
    d[i] = static_cast<std::int8_t>(v);
  }
  return d;
}

}  // namespace zuv::pasta::detail
