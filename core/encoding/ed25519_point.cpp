/*
 * Implements arithmetic modulo p = 2^255 - 19 on five 51-bit limbs, and builds on it the decoding
 * of a compressed Edwards25519 point and the small-order test. The operations end in carry, so
 * products fit mul's 128-bit accumulators. Only to_bytes fully reduces, so is_zero and equal
 * compare encodings. constants() computes d, the square root of -1 and (p - 5) / 8 once, on first
 * use.
 */
#include "core/encoding/ed25519_point.hpp"

namespace zuv {
namespace {

__extension__ typedef unsigned __int128 wide;
using Fe = std::array<std::uint64_t, 5>;
constexpr std::uint64_t kMask51 = (1ULL << 51) - 1;

// Brings every limb below 2^51 (plus at most a small excess in limb 0).
Fe carry(Fe a) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) {
      a[i + 1] += a[i] >> 51;
      a[i] &= kMask51;
    }
    // Overflow of limb 4 is worth 2^255, which is 19 modulo p, so it re-enters limb 0 times 19;
    // the second pass absorbs that.
    a[0] += 19 * (a[4] >> 51);
    a[4] &= kMask51;
  }
  return a;
}

Fe add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r[i] = a[i] + b[i];
  return carry(r);
}

// a - b computed as a + 4p - b so no limb goes negative (inputs are carried).
Fe sub(const Fe& a, const Fe& b) {
  Fe r;
  // The added terms are the limbs of 4p (limb 0 of p is 2^51 - 19, the rest 2^51 - 1), so the
  // value is unchanged modulo p.
  r[0] = a[0] + 4 * (kMask51 - 18) - b[0];
  for (int i = 1; i < 5; ++i) r[i] = a[i] + 4 * kMask51 - b[i];
  return carry(r);
}

Fe mul(const Fe& a, const Fe& b) {
  wide t[5] = {};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const wide p = static_cast<wide>(a[i]) * b[j];
      if (i + j < 5) {
        t[i + j] += p;
      } else {
        t[i + j - 5] += p * 19;  // 2^255 = 19 modulo p
      }
    }
  }
  Fe r;
  wide c = 0;
  for (int i = 0; i < 5; ++i) {
    t[i] += c;
    r[i] = static_cast<std::uint64_t>(t[i]) & kMask51;
    c = t[i] >> 51;
  }
  // The carry out of limb 4 is again worth 2^255 and re-enters limb 0 times 19.
  r[0] += static_cast<std::uint64_t>(c) * 19;
  return carry(r);
}

Fe sqr(const Fe& a) { return mul(a, a); }

Fe from_u64(std::uint64_t v) { return carry(Fe{v & kMask51, v >> 51, 0, 0, 0}); }

// Fully reduced little-endian bytes.
std::array<std::uint8_t, 32> to_bytes(Fe a) {
  a = carry(a);
  // Now a < 2^255 + small; subtract p while a >= p.
  for (int round = 0; round < 2; ++round) {
    // a >= p exactly when limbs 1 to 4 are all ones and limb 0 is at least 2^51 - 19; subtracting
    // p then clears limbs 1 to 4.
    const bool ge = a[4] == kMask51 && a[3] == kMask51 && a[2] == kMask51 && a[1] == kMask51 &&
                    a[0] >= kMask51 - 18;
    if (ge) {
      a[0] -= kMask51 - 18;
      a[1] = a[2] = a[3] = a[4] = 0;
    }
  }
  std::array<std::uint8_t, 32> out{};
  int bit = 0;
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 51; ++k, ++bit) {
      if ((a[i] >> k) & 1) out[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
  }
  return out;
}

// Bit 255, the sign bit of a compressed point, is ignored, and the value is not reduced; the
// decoder checks canonical form itself.
Fe from_bytes_255(std::span<const std::uint8_t, 32> b) {
  Fe r{};
  for (int bit = 0; bit < 255; ++bit) {
    if ((b[bit / 8] >> (bit % 8)) & 1) r[bit / 51] |= 1ULL << (bit % 51);
  }
  return r;
}

bool is_zero(const Fe& a) {
  const auto b = to_bytes(a);
  for (const auto v : b) {
    if (v != 0) return false;
  }
  return true;
}

bool equal(const Fe& a, const Fe& b) { return to_bytes(a) == to_bytes(b); }

// a^e with e given as little-endian bytes.
Fe pow(const Fe& a, const std::array<std::uint8_t, 32>& e) {
  Fe r = from_u64(1);
  for (int bit = 255; bit >= 0; --bit) {
    r = sqr(r);
    if ((e[bit / 8] >> (bit % 8)) & 1) r = mul(r, a);
  }
  return r;
}

// Exponents derived from p = 2^255 - 19.
std::array<std::uint8_t, 32> exponent_p_minus(std::uint8_t k) {  // p - k, k <= 19
  std::array<std::uint8_t, 32> e{};
  e.fill(0xff);
  e[31] = 0x7f;
  // The low byte of p is 0xed, so p - k only changes byte 0 for k up to 19.
  e[0] = static_cast<std::uint8_t>(0xed - (k));
  return e;
}

Fe invert(const Fe& a) { return pow(a, exponent_p_minus(2)); }

struct Constants {
  Fe d;          // -121665 / 121666
  Fe sqrt_m1;    // 2^((p-1)/4)
  std::array<std::uint8_t, 32> p58;  // (p - 5) / 8
};

const Constants& constants() {
  static const Constants c = [] {
    Constants k;
    const Fe zero{};
    k.d = mul(sub(zero, from_u64(121665)), invert(from_u64(121666)));
    // (p - 1) / 4 = 2^253 - 5
    std::array<std::uint8_t, 32> e = exponent_p_minus(1);
    // shift right by 2
    for (int i = 0; i < 32; ++i) {
      e[i] = static_cast<std::uint8_t>((e[i] >> 2) | (i + 1 < 32 ? (e[i + 1] << 6) : 0));
    }
    k.sqrt_m1 = pow(from_u64(2), e);
    std::array<std::uint8_t, 32> f = exponent_p_minus(5);
    for (int i = 0; i < 32; ++i) {
      f[i] = static_cast<std::uint8_t>((f[i] >> 3) | (i + 1 < 32 ? (f[i + 1] << 5) : 0));
    }
    k.p58 = f;
    return k;
  }();
  return c;
}

Ed25519Point dbl(const Ed25519Point& p) {
  // Doubling on -x^2 + y^2 = 1 + d x^2 y^2 in projective coordinates.
  const Fe a = sqr(p.x);
  const Fe b = sqr(p.y);
  const Fe c = add(sqr(p.z), sqr(p.z));
  const Fe zero{};
  const Fe dd = sub(zero, a);                        // a * X^2 with a = -1
  const Fe e = sub(sub(sqr(add(p.x, p.y)), a), b);  // 2XY
  const Fe g = add(dd, b);
  const Fe f = sub(g, c);
  const Fe h = sub(dd, b);
  return Ed25519Point{mul(e, f), mul(g, h), mul(f, g)};
}

}  // namespace

std::optional<Ed25519Point> ed25519_decode_point_vartime(std::span<const std::uint8_t, 32> bytes) {
  const Constants& k = constants();
  const bool sign = (bytes[31] >> 7) != 0;
  const Fe y = from_bytes_255(bytes);
  std::array<std::uint8_t, 32> masked{};
  std::copy(bytes.begin(), bytes.end(), masked.begin());
  masked[31] &= 0x7f;
  // Re-encoding y must give back the input with its sign bit cleared, so any y at or above p fails
  // here.
  if (to_bytes(y) != masked) return std::nullopt;  // y not below p

  // x^2 = (y^2 - 1) / (d y^2 + 1)
  const Fe one = from_u64(1);
  const Fe y2 = sqr(y);
  const Fe u = sub(y2, one);
  const Fe v = add(mul(k.d, y2), one);
  // Candidate root x = u v^3 (u v^7)^((p-5)/8).
  const Fe v3 = mul(sqr(v), v);
  const Fe v7 = mul(sqr(v3), v);
  Fe x = mul(mul(u, v3), pow(mul(u, v7), k.p58));
  const Fe vx2 = mul(v, sqr(x));
  // If v x^2 = -u, the candidate is off by a square root of -1; if neither u nor -u matches, u / v
  // has no root.
  if (!equal(vx2, u)) {
    const Fe zero{};
    if (!equal(vx2, sub(zero, u))) return std::nullopt;  // not on the curve
    x = mul(x, k.sqrt_m1);
  }
  // Zero has no negative, so a set sign bit on x = 0 would be a second encoding of the same point.
  if (is_zero(x) && sign) return std::nullopt;
  if ((to_bytes(x)[0] & 1) != static_cast<std::uint8_t>(sign)) {
    const Fe zero{};
    x = sub(zero, x);
  }
  return Ed25519Point{x, y, one};
}

bool ed25519_has_small_order_vartime(const Ed25519Point& p) {
  const Ed25519Point q = dbl(dbl(dbl(p)));
  // The identity is (0 : 1 : 1) projectively, so it shows as x = 0 and y = z.
  return is_zero(q.x) && equal(q.y, q.z);
}

}  // namespace zuv
