#include "pasta/fields.hpp"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

namespace zuv::pasta {
namespace {

using detail::Consts;
using detail::mont_mul;

Limbs load_le(std::span<const std::uint8_t> b) {
  Limbs r{};
  for (int i = 0; i < 4; ++i) {
    std::uint64_t w = 0;
    for (int k = 7; k >= 0; --k) w = (w << 8) | b[8 * i + k];
    r[i] = w;
  }
  return r;
}

}  // namespace

template <class M>
PrimeField<M> PrimeField<M>::one() {
  return from_mont(Consts<M>::r1);
}

template <class M>
PrimeField<M> PrimeField<M>::from_u64(std::uint64_t v) {
  return from_mont(mont_mul<M>(Limbs{v, 0, 0, 0}, Consts<M>::r2));
}

template <class M>
PrimeField<M> PrimeField<M>::from_i64(std::int64_t v) {
  if (v >= 0) return from_u64(static_cast<std::uint64_t>(v));
  return -from_u64(0 - static_cast<std::uint64_t>(v));
}

template <class M>
std::optional<PrimeField<M>> PrimeField<M>::from_bytes(std::span<const std::uint8_t, 32> bytes) {
  // v < m decided by the borrow of a full subtraction, so the time does not
  // tell how close v is to m (keys are read through here).
  const Limbs v = load_le(bytes);
  std::uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) (void)detail::sbb(v[i], M::value[i], borrow);
  // r2 first: the product takes any 256-bit second operand.
  const PrimeField f = from_mont(mont_mul<M>(Consts<M>::r2, v));
  if (borrow == 0) return std::nullopt;
  return f;
}

template <class M>
PrimeField<M> PrimeField<M>::from_limbs_reduced(const Limbs& value) {
  // The Montgomery product takes any 256-bit second operand when the first
  // is reduced.
  return from_mont(mont_mul<M>(Consts<M>::r2, value));
}

template <class M>
PrimeField<M> PrimeField<M>::from_bytes_reduced(std::span<const std::uint8_t, 32> bytes) {
  return from_limbs_reduced(load_le(bytes));
}

template <class M>
PrimeField<M> PrimeField<M>::from_wide(std::span<const std::uint8_t, 64> bytes) {
  // lo + hi * 2^256: lo * R2 / R = lo * R, hi * R3 / R = (hi * 2^256) * R.
  const Limbs lo = load_le(bytes.subspan(0, 32));
  const Limbs hi = load_le(bytes.subspan(32, 32));
  return from_mont(detail::add_mod<M>(mont_mul<M>(Consts<M>::r2, lo), mont_mul<M>(Consts<M>::r3, hi)));
}

template <class M>
Limbs PrimeField<M>::to_limbs() const {
  return mont_mul<M>(m_, Limbs{1, 0, 0, 0});
}

template <class M>
typename PrimeField<M>::Bytes PrimeField<M>::to_bytes() const {
  const Limbs v = to_limbs();
  Bytes out{};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 8; ++k) out[8 * i + k] = static_cast<std::uint8_t>(v[i] >> (8 * k));
  }
  return out;
}

template <class M>
PrimeField<M> PrimeField<M>::pow(const Limbs& e) const {
  // Fixed 4-bit windows: the table index comes from the exponent, which is
  // public in every use here, and the work does not depend on the base.
  Limbs table[16];
  table[0] = Consts<M>::r1;
  table[1] = m_;
  for (int i = 2; i < 16; ++i) table[i] = mont_mul<M>(table[i - 1], m_);
  Limbs acc = Consts<M>::r1;
  for (int w = 63; w >= 0; --w) {
    for (int k = 0; k < 4; ++k) acc = mont_mul<M>(acc, acc);
    acc = mont_mul<M>(acc, table[(e[w / 16] >> (4 * (w % 16))) & 0xf]);
  }
  return from_mont(acc);
}

template <class M>
PrimeField<M> PrimeField<M>::inverse() const {
  return pow(Consts<M>::m_minus_2);
}

template <class M>
bool PrimeField<M>::is_odd() const {
  return (to_limbs()[0] & 1) != 0;
}

template <class M>
std::strong_ordering PrimeField<M>::operator<=>(const PrimeField& o) const {
  const Limbs a = to_limbs(), b = o.to_limbs();
  for (int i = 3; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return std::strong_ordering::equal;
}

namespace {

// ---- variable-time inversion ----
//
// Bernstein and Yang's divsteps: starting from (f, g) = (m, x), each step
// halves g after making it even (g + f or g - f, swapping f and g when eta
// says so), which keeps gcd(f, g) and ends with g = 0, f = +-1. Steps come
// in batches of 62 worked out on the low 64 bits of f and g alone, as one
// 2x2 matrix with entries below 2^62 that is then applied to the full
// numbers. (d, e) follow along with d x = f and e x = g (mod m), so at the
// end x^-1 = +-d.
//
// Numbers are five signed 62-bit limbs, the top one carrying the sign.

__extension__ typedef __int128 i128;
using S62 = std::array<std::int64_t, 5>;
constexpr std::int64_t kMask62 = (std::int64_t{1} << 62) - 1;

S62 to_s62(const Limbs& x) {
  S62 r{};
  for (int i = 0; i < 5; ++i) {
    const int bit = 62 * i;
    std::uint64_t v = x[bit / 64] >> (bit % 64);
    if (bit % 64 > 2 && bit / 64 + 1 < 4) v |= x[bit / 64 + 1] << (64 - bit % 64);
    r[i] = static_cast<std::int64_t>(v & static_cast<std::uint64_t>(kMask62));
  }
  return r;
}

// A value in [0, 2^256) back to limbs.
Limbs from_s62(const S62& s) {
  Limbs r{};
  for (int i = 0; i < 5; ++i) {
    const int bit = 62 * i;
    const auto v = static_cast<std::uint64_t>(s[i]);
    r[bit / 64] |= v << (bit % 64);
    if (bit % 64 > 2 && bit / 64 + 1 < 4) r[bit / 64 + 1] |= v >> (64 - bit % 64);
  }
  return r;
}

// Sign of a normalised value (all limbs but the top in [0, 2^62)).
int s62_sign(const S62& s) {
  if (s[4] != 0) return s[4] < 0 ? -1 : 1;
  for (int i = 3; i >= 0; --i) {
    if (s[i] != 0) return 1;
  }
  return 0;
}

bool s62_is_zero(const S62& s) { return s62_sign(s) == 0; }

// a - b for normalised values.
S62 s62_sub(const S62& a, const S62& b) {
  S62 r{};
  std::int64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const std::int64_t t = a[i] - b[i] + carry;
    r[i] = t & kMask62;
    carry = t >> 62;  // arithmetic: -1 or 0
  }
  r[4] = a[4] - b[4] + carry;
  return r;
}

S62 s62_add(const S62& a, const S62& b) {
  S62 r{};
  std::int64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const std::int64_t t = a[i] + b[i] + carry;
    r[i] = t & kMask62;
    carry = t >> 62;
  }
  r[4] = a[4] + b[4] + carry;
  return r;
}

struct Matrix {
  std::int64_t u, v, q, r;  // 2^62 (f', g') = [u v; q r] (f, g)
};

// 62 divsteps on the low bits of f and g (f odd); returns the new eta.
std::int64_t divsteps_62(std::int64_t eta, std::uint64_t f, std::uint64_t g, Matrix& t) {
  std::int64_t u = 1, v = 0, q = 0, r = 1;
  for (int i = 0; i < 62;) {
    if ((g & 1) == 0) {
      // A run of even g: halve it, double the f row, as many times as it lasts.
      int zeros = std::countr_zero(g | (std::uint64_t{1} << (62 - i)));
      if (zeros > 62 - i) zeros = 62 - i;
      g >>= zeros;
      u <<= zeros;
      v <<= zeros;
      eta -= zeros;
      i += zeros;
      continue;
    }
    if (eta < 0) {
      // (f, g) <- (g, (g - f) / 2)
      eta = -eta - 1;
      const std::uint64_t nf = g;
      g = (g - f) >> 1;
      f = nf;
      const std::int64_t nu = q << 1, nv = r << 1;
      q -= u;
      r -= v;
      u = nu;
      v = nv;
    } else {
      // (f, g) <- (f, (g + f) / 2)
      eta -= 1;
      g = (g + f) >> 1;
      q += u;
      r += v;
      u <<= 1;
      v <<= 1;
    }
    ++i;
  }
  t = Matrix{u, v, q, r};
  return eta;
}

// (a x + b y) / 2^62, exact for f and g.
S62 apply_fg(std::int64_t a, std::int64_t b, const S62& x, const S62& y) {
  i128 acc = static_cast<i128>(a) * x[0] + static_cast<i128>(b) * y[0];
  S62 out{};
  for (int i = 1; i < 5; ++i) {
    acc >>= 62;
    acc += static_cast<i128>(a) * x[i] + static_cast<i128>(b) * y[i];
    out[i - 1] = static_cast<std::int64_t>(acc) & kMask62;
  }
  out[4] = static_cast<std::int64_t>(acc >> 62);
  return out;
}

// (a x + b y + k m) / 2^62 with k chosen to make it exact, then brought
// into [0, m): the same number modulo m, divided by 2^62.
S62 apply_de(std::int64_t a, std::int64_t b, const S62& x, const S62& y, const S62& m, std::uint64_t m_inv62) {
  const i128 low = static_cast<i128>(a) * x[0] + static_cast<i128>(b) * y[0];
  const std::uint64_t k = (0 - static_cast<std::uint64_t>(low) * m_inv62) & static_cast<std::uint64_t>(kMask62);
  i128 acc = low + static_cast<i128>(k) * m[0];
  S62 out{};
  for (int i = 1; i < 5; ++i) {
    acc >>= 62;
    acc += static_cast<i128>(a) * x[i] + static_cast<i128>(b) * y[i] + static_cast<i128>(k) * m[i];
    out[i - 1] = static_cast<std::int64_t>(acc) & kMask62;
  }
  out[4] = static_cast<std::int64_t>(acc >> 62);
  // |a x + b y| < 2^62 m for x, y in [0, m), and k m < 2^62 m: out in (-m, 2m).
  if (s62_sign(out) < 0) out = s62_add(out, m);
  if (s62_sign(s62_sub(out, m)) >= 0) out = s62_sub(out, m);
  return out;
}

// x^-1 mod m for 0 < x < m as plain integers.
template <class M>
Limbs invert_plain_vartime(const Limbs& x) {
  static const S62 m = to_s62(M::value);
  // m^-1 mod 2^64 by Newton iteration; its low 62 bits serve mod 2^62.
  static const std::uint64_t m_inv = [] {
    std::uint64_t y = 1;
    for (int i = 0; i < 7; ++i) y *= 2 - M::value[0] * y;
    return y;
  }();
  S62 f = m, g = to_s62(x), d{}, e{};
  e[0] = 1;
  std::int64_t eta = -1;
  while (!s62_is_zero(g)) {
    Matrix t;
    const auto f_low = static_cast<std::uint64_t>(f[0]) | (static_cast<std::uint64_t>(f[1]) << 62);
    const auto g_low = static_cast<std::uint64_t>(g[0]) | (static_cast<std::uint64_t>(g[1]) << 62);
    eta = divsteps_62(eta, f_low, g_low, t);
    const S62 nf = apply_fg(t.u, t.v, f, g), ng = apply_fg(t.q, t.r, f, g);
    const S62 nd = apply_de(t.u, t.v, d, e, m, m_inv), ne = apply_de(t.q, t.r, d, e, m, m_inv);
    f = nf;
    g = ng;
    d = nd;
    e = ne;
  }
  // f = +-1 now; d x = f.
  if (s62_sign(f) < 0) d = s62_is_zero(d) ? d : s62_sub(m, d);
  return from_s62(d);
}

}  // namespace

template <class M>
PrimeField<M> PrimeField<M>::inverse_vartime() const {
  if (is_zero()) return *this;
  // The stored value is a R; its plain inverse is a^-1 R^-1, and a
  // Montgomery product with R^3 turns that into a^-1 R.
  return from_mont(mont_mul<M>(Consts<M>::r3, invert_plain_vartime<M>(m_)));
}

template <class M>
bool PrimeField<M>::is_square() const {
  // Euler's criterion; both tests are evaluated, so no branch on the value.
  const PrimeField l = pow(Consts<M>::half_m_minus_1);
  return l.is_zero() | (l == one());
}

namespace {

// this^e by a sliding window of up to 5 bits over a public exponent.
template <class M>
Limbs pow_sliding_vartime(const Limbs& base, const Limbs& e) {
  Limbs odd[16];  // base^(2j + 1)
  odd[0] = base;
  const Limbs sq = mont_mul<M>(base, base);
  for (int j = 1; j < 16; ++j) odd[j] = mont_mul<M>(odd[j - 1], sq);
  auto bit = [&](int i) { return (e[i / 64] >> (i % 64)) & 1; };
  Limbs acc = Consts<M>::r1;
  int i = 255;
  while (i >= 0 && !bit(i)) --i;
  while (i >= 0) {
    if (!bit(i)) {
      acc = mont_mul<M>(acc, acc);
      --i;
      continue;
    }
    // The longest window of at most 5 bits from i down that ends in a 1.
    int low = i - 4 < 0 ? 0 : i - 4;
    while (!bit(low)) ++low;
    int value = 0;
    for (int j = i; j >= low; --j) {
      value = (value << 1) | static_cast<int>(bit(j));
      acc = mont_mul<M>(acc, acc);
    }
    acc = mont_mul<M>(acc, odd[value >> 1]);
    i = low - 1;
  }
  return acc;
}

// Tables for square roots: z generates the subgroup of order 2^32.
// low_digit[j] = z^(j 2^24), the elements of order dividing 2^8, sorted by
// their first Montgomery limb for lookup; step[k][j] = z^(-j 2^(8k)).
template <class M>
struct SqrtTables {
  std::vector<std::pair<std::uint64_t, int>> low_digit;  // (limb 0, j)
  std::vector<Limbs> low_value;                          // by j, to confirm a match
  std::vector<Limbs> step[4];

  SqrtTables() {
    using F = PrimeField<M>;
    const F z = F::root_of_unity();
    F z24 = z;
    for (int i = 0; i < 24; ++i) z24 = z24.square();
    F acc = F::one();
    for (int j = 0; j < 256; ++j) {
      low_digit.emplace_back(acc.mont()[0], j);
      low_value.push_back(acc.mont());
      acc *= z24;
    }
    std::sort(low_digit.begin(), low_digit.end());
    F zinv = z.inverse();
    for (int k = 0; k < 4; ++k) {
      F a = F::one();
      for (int j = 0; j < 256; ++j) {
        step[k].push_back(a.mont());
        a *= zinv;
      }
      for (int s = 0; s < 8; ++s) zinv = zinv.square();
    }
  }

  // j with z^(j 2^24) = c, or -1.
  int digit_of(const Limbs& c) const {
    auto it = std::lower_bound(low_digit.begin(), low_digit.end(), std::make_pair(c[0], -1));
    for (; it != low_digit.end() && it->first == c[0]; ++it) {
      if (low_value[static_cast<std::size_t>(it->second)] == c) return it->second;
    }
    return -1;
  }
};

}  // namespace

template <class M>
std::optional<PrimeField<M>> PrimeField<M>::sqrt_vartime() const {
  // m - 1 = 2^32 t. With w = a^((t-1)/2), x = a w and b = x w = a^t lies in
  // the subgroup of order 2^32: b = z^e. Its digits e_k (8 bits each) come
  // out one at a time: raised to 2^(24 - 8k) what is left of b is z^(e_k 2^24),
  // found in a table. a is a square exactly when e is even, and then
  // x z^(-e/2) is a root: its square is a^(t+1) / a^t.
  if (is_zero()) return *this;
  static const SqrtTables<M> tables;
  const Limbs w = pow_sliding_vartime<M>(m_, Consts<M>::t_minus_1_half);
  const Limbs x = mont_mul<M>(m_, w);
  Limbs cur = mont_mul<M>(x, w);
  std::uint32_t e = 0;
  for (int k = 0; k < 4; ++k) {
    Limbs c = cur;
    for (int s = 0; s < 24 - 8 * k; ++s) c = mont_mul<M>(c, c);
    const int j = tables.digit_of(c);
    if (j < 0) return std::nullopt;  // cannot happen for a field element; refuse rather than guess
    e |= static_cast<std::uint32_t>(j) << (8 * k);
    cur = mont_mul<M>(cur, tables.step[k][static_cast<std::size_t>(j)]);
  }
  if (e & 1) return std::nullopt;  // an odd power of z: not a square
  Limbs r = x;
  const std::uint32_t half = e >> 1;
  for (int k = 0; k < 4; ++k) r = mont_mul<M>(r, tables.step[k][(half >> (8 * k)) & 0xff]);
  return from_mont(r);
}

template <class M>
PrimeField<M> PrimeField<M>::pow_vartime(std::uint64_t e) const {
  PrimeField acc = one();
  for (int i = std::bit_width(e) - 1; i >= 0; --i) {
    acc = acc.square();
    if ((e >> i) & 1) acc *= *this;
  }
  return acc;
}

template <class M>
PrimeField<M> PrimeField<M>::root_of_unity() {
  static const PrimeField root = multiplicative_generator().pow(Consts<M>::t);
  return root;
}

template class PrimeField<FpModulus>;
template class PrimeField<FqModulus>;

template <class F>
void batch_invert_vartime(std::span<F> values) {
  // prefix[i] = product of the nonzero values before i; one inversion of the
  // whole product, then walk back peeling one factor at a time.
  std::vector<F> prefix(values.size());
  F acc = F::one();
  for (std::size_t i = 0; i < values.size(); ++i) {
    prefix[i] = acc;
    if (!values[i].is_zero()) acc *= values[i];
  }
  F inv = acc.inverse_vartime();
  for (std::size_t i = values.size(); i-- > 0;) {
    if (values[i].is_zero()) continue;
    const F v = values[i];
    values[i] = inv * prefix[i];
    inv *= v;
  }
}

template void batch_invert_vartime<Fp>(std::span<Fp>);
template void batch_invert_vartime<Fq>(std::span<Fq>);

}  // namespace zuv::pasta
