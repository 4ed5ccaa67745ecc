#include "pasta/pallas.hpp"

#include <cstdlib>
#include <vector>

#include <sodium.h>

#include "pasta/glv.hpp"

namespace zuv::pasta {
namespace {

// 3b = 15 for both curves; 15x = 16x - x is cheaper than a multiplication.
template <class F>
ZUV_PASTA_INLINE F mul_b3(const F& v) {
  const F v2 = v.dbl(), v4 = v2.dbl(), v8 = v4.dbl(), v16 = v8.dbl();
  return v16 - v;
}

template <class F>
const F& curve_b() {
  static const F b = F::from_u64(5);
  return b;
}

// The one compressed form of an affine (x, y): x little-endian with the low
// bit of y in bit 255; (0, 0) stands for the identity. No branch on y.
template <class F>
std::array<std::uint8_t, 32> encode_point(const F& x, const F& y) {
  std::array<std::uint8_t, 32> out = x.to_bytes();
  out[31] |= static_cast<std::uint8_t>(static_cast<std::uint8_t>(y.is_odd()) << 7);
  return out;
}

}  // namespace

namespace {

// The cube roots of unity that pair up in phi(P) = [lambda]P, as integers.
template <class Base>
struct EndoConstants;
template <>
struct EndoConstants<Fp> {  // Pallas: zeta in Fp, lambda in Fq
  static constexpr Limbs zeta = {0x1dad5ebdfdfe4ab9ULL, 0x1d1f8bd237ad3149ULL, 0x2caad5dc57aab1b0ULL, 0x12ccca834acdba71ULL};
  static constexpr Limbs lambda = {0x2aa9d2e050aa0e4fULL, 0x0fed467d47c033afULL, 0x511db4d81cf70f5aULL, 0x06819a58283e528eULL};
};
template <>
struct EndoConstants<Fq> {  // Vesta: zeta in Fq, lambda in Fp
  static constexpr Limbs zeta = {0x619d1840af55f1b1ULL, 0x1259527ec1d4752eULL, 0xaee24b27e308f0a6ULL, 0x397e65a7d7c1ad71ULL};
  static constexpr Limbs lambda = {0x7b7fd22f0201b547ULL, 0x05270d29d19fc7d2ULL, 0xd3552a23a8554e50ULL, 0x2d33357cb532458eULL};
};

}  // namespace

template <class Base, class Scalar>
const Base& CurvePoint<Base, Scalar>::endomorphism_zeta() {
  static const Base zeta = Base::from_limbs_reduced(EndoConstants<Base>::zeta);
  return zeta;
}

template <class Base, class Scalar>
const Scalar& CurvePoint<Base, Scalar>::endomorphism_lambda() {
  static const Scalar lambda = Scalar::from_limbs_reduced(EndoConstants<Base>::lambda);
  return lambda;
}

template <class Base, class Scalar>
CurvePoint<Base, Scalar> CurvePoint<Base, Scalar>::generator() {
  return CurvePoint(-Base::one(), Base::from_u64(2), Base::one());
}

template <class Base, class Scalar>
CurvePoint<Base, Scalar> CurvePoint<Base, Scalar>::from_affine_unchecked(const Base& x, const Base& y) {
  return CurvePoint(x, y, Base::one());
}

template <class Base, class Scalar>
std::optional<CurvePoint<Base, Scalar>> CurvePoint<Base, Scalar>::from_affine(const Base& x, const Base& y) {
  if (!(y.square() == x.square() * x + curve_b<Base>())) return std::nullopt;
  return CurvePoint(x, y, Base::one());
}

template <class Base, class Scalar>
std::optional<std::pair<Base, Base>> CurvePoint<Base, Scalar>::affine() const {
  if (is_identity()) return std::nullopt;
  const Base zi = z_.inverse();
  return std::make_pair(x_ * zi, y_ * zi);
}

template <class Base, class Scalar>
Base CurvePoint<Base, Scalar>::extract() const {
  // The identity has Z = 0, and 0^-1 = 0 gives x = 0 with no branch.
  return x_ * z_.inverse();
}

template <class Base, class Scalar>
AffinePoint<Base, Scalar> CurvePoint<Base, Scalar>::to_affine() const {
  const Base zi = z_.inverse();  // zero for the identity
  return Affine{x_ * zi, y_ * zi, z_.is_zero()};
}

template <class Base, class Scalar>
void CurvePoint<Base, Scalar>::batch_to_affine_vartime(std::span<const CurvePoint> in, std::span<Affine> out) {
  if (in.size() != out.size()) std::abort();  // a caller's bug, never input
  std::vector<Base> zi(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) zi[i] = in[i].z_;
  batch_invert_vartime(std::span<Base>(zi));
  for (std::size_t i = 0; i < in.size(); ++i) {
    out[i] = in[i].z_.is_zero() ? Affine() : Affine{in[i].x_ * zi[i], in[i].y_ * zi[i], false};
  }
}

template <class Base, class Scalar>
void CurvePoint<Base, Scalar>::batch_to_bytes(std::span<const CurvePoint> in, std::span<Bytes> out) {
  if (in.size() != out.size()) std::abort();  // a caller's bug, never input
  // Montgomery's trick with the constant-time inverse; an identity's Z (0)
  // is replaced by 1 in the product and its inverse taken as 0, without a
  // branch, so it encodes as zeros like to_bytes.
  std::vector<Base> prefix(in.size());
  Base acc = Base::one();
  for (std::size_t i = 0; i < in.size(); ++i) {
    prefix[i] = acc;
    acc *= Base::select(in[i].z_, Base::one(), in[i].z_.is_zero());
  }
  Base inv = acc.inverse();
  for (std::size_t i = in.size(); i-- > 0;) {
    const bool identity = in[i].z_.is_zero();
    const Base zi = Base::select(inv * prefix[i], Base::zero(), identity);
    inv *= Base::select(in[i].z_, Base::one(), identity);
    out[i] = encode_point(in[i].x_ * zi, in[i].y_ * zi);
  }
  sodium_memzero(prefix.data(), prefix.size() * sizeof(Base));
}

template <class Base, class Scalar>
std::array<std::uint8_t, 32> AffinePoint<Base, Scalar>::to_bytes() const {
  return encode_point(x, y);  // x = y = 0 for the identity
}

template <class Base, class Scalar>
typename CurvePoint<Base, Scalar>::Bytes CurvePoint<Base, Scalar>::to_bytes() const {
  const Base zi = z_.inverse();  // zero for the identity, which then encodes as zeros
  return encode_point(x_ * zi, y_ * zi);
}

template <class Base, class Scalar>
std::optional<AffinePoint<Base, Scalar>> CurvePoint<Base, Scalar>::affine_from_bytes_vartime(
    std::span<const std::uint8_t, 32> bytes) {
  std::array<std::uint8_t, 32> xb;
  std::copy(bytes.begin(), bytes.end(), xb.begin());
  const bool sign = (xb[31] & 0x80) != 0;
  xb[31] &= 0x7f;
  const auto x = Base::from_bytes(xb);
  if (!x) return std::nullopt;
  if (x->is_zero() && !sign) return Affine::identity();
  const auto y = (x->square() * *x + curve_b<Base>()).sqrt_vartime();
  if (!y) return std::nullopt;
  return Affine::from_xy_unchecked(*x, y->is_odd() == sign ? *y : -*y);
}

template <class Base, class Scalar>
std::optional<CurvePoint<Base, Scalar>> CurvePoint<Base, Scalar>::from_bytes_vartime(
    std::span<const std::uint8_t, 32> bytes) {
  const auto a = affine_from_bytes_vartime(bytes);
  if (!a) return std::nullopt;
  return CurvePoint(*a);
}

template <class Base, class Scalar>
CurvePoint<Base, Scalar> CurvePoint<Base, Scalar>::operator+(const CurvePoint& o) const {
  // Complete addition for a = 0: 12M + 2 multiplications by 3b.
  const Base &X1 = x_, &Y1 = y_, &Z1 = z_, &X2 = o.x_, &Y2 = o.y_, &Z2 = o.z_;
  Base t0 = X1 * X2;
  Base t1 = Y1 * Y2;
  Base t2 = Z1 * Z2;
  Base t3 = (X1 + Y1) * (X2 + Y2);
  Base t4 = t0 + t1;
  t3 = t3 - t4;                    // X1Y2 + X2Y1
  t4 = (Y1 + Z1) * (Y2 + Z2);
  t4 = t4 - (t1 + t2);             // Y1Z2 + Y2Z1
  Base y3 = (X1 + Z1) * (X2 + Z2);
  y3 = y3 - (t0 + t2);             // X1Z2 + X2Z1
  t0 = t0.dbl() + t0;              // 3 X1X2
  t2 = mul_b3(t2);
  Base z3 = t1 + t2;
  t1 = t1 - t2;
  y3 = mul_b3(y3);
  Base x3 = t3 * t1 - t4 * y3;
  y3 = t1 * z3 + y3 * t0;
  z3 = z3 * t4 + t0 * t3;
  return CurvePoint(x3, y3, z3);
}

template <class Base, class Scalar>
CurvePoint<Base, Scalar> CurvePoint<Base, Scalar>::add_mixed(const Affine& q) const {
  // The complete sum above with Z2 = 1: 11M + 2 multiplications by 3b. The
  // formula needs q on the curve, so the identity is taken care of by a
  // final select.
  const Base &X1 = x_, &Y1 = y_, &Z1 = z_, &X2 = q.x, &Y2 = q.y;
  Base t0 = X1 * X2;
  Base t1 = Y1 * Y2;
  Base t3 = (X1 + Y1) * (X2 + Y2);
  t3 = t3 - (t0 + t1);             // X1Y2 + X2Y1
  Base t4 = Y2 * Z1 + Y1;          // Y1Z2 + Y2Z1
  Base y3 = X2 * Z1 + X1;          // X1Z2 + X2Z1
  t0 = t0.dbl() + t0;              // 3 X1X2
  const Base t2 = mul_b3(Z1);
  Base z3 = t1 + t2;
  t1 = t1 - t2;
  y3 = mul_b3(y3);
  Base x3 = t3 * t1 - t4 * y3;
  y3 = t1 * z3 + y3 * t0;
  z3 = z3 * t4 + t0 * t3;
  return select(CurvePoint(x3, y3, z3), *this, q.infinity);
}

template <class Base, class Scalar>
CurvePoint<Base, Scalar> CurvePoint<Base, Scalar>::dbl() const {
  // Complete doubling for a = 0: 6M + 2S + 1 multiplication by 3b.
  Base t0 = y_.square();
  Base z3 = t0.dbl().dbl().dbl();  // 8 Y^2
  Base t1 = y_ * z_;
  Base t2 = mul_b3(z_.square());
  Base x3 = t2 * z3;
  Base y3 = t0 + t2;
  z3 = t1 * z3;
  t2 = t2.dbl() + t2;
  t0 = t0 - t2;
  y3 = x3 + t0 * y3;
  x3 = (t0 * (x_ * y_)).dbl();
  return CurvePoint(x3, y3, z3);
}

template <class Base, class Scalar>
CurvePoint<Base, Scalar> CurvePoint<Base, Scalar>::operator-() const {
  return CurvePoint(x_, -y_, z_);
}

template <class Base, class Scalar>
bool CurvePoint<Base, Scalar>::operator==(const CurvePoint& o) const {
  return (x_ * o.z_ == o.x_ * z_) & (y_ * o.z_ == o.y_ * z_);
}

std::array<std::int8_t, 64> signed_radix16(const Limbs& scalar) {
  // Nibbles in [0, 16) become digits in [-8, 8) with a carry upward; the
  // top nibble of a scalar below 2^255 is at most 7, so it ends at most 8.
  std::array<std::int8_t, 64> d{};
  for (int i = 0; i < 64; ++i) d[i] = static_cast<std::int8_t>((scalar[i / 16] >> (4 * (i % 16))) & 0xf);
  int carry = 0;
  for (int i = 0; i < 63; ++i) {
    int v = d[i] + carry;
    carry = (v + 8) >> 4;
    v -= carry << 4;
    d[i] = static_cast<std::int8_t>(v);
  }
  d[63] = static_cast<std::int8_t>(d[63] + carry);
  return d;
}

namespace {

// table[j - 1] = [j]P for j = 1..8; returns [|d|]P negated when d < 0, or
// the identity for d = 0, reading every entry.
template <class Point>
Point lookup(const Point* table, std::int8_t d) {
  const int neg = static_cast<int>(static_cast<std::uint8_t>(d) >> 7);
  const int abs = (d ^ -neg) + neg;
  Point r;
  for (int j = 1; j <= 8; ++j) r = Point::select(r, table[j - 1], abs == j);
  return Point::select(r, -r, neg != 0);
}

}  // namespace

namespace {

// table[j - 1] = [j]P for j = 1..16: [|d|]P, negated when d < 0 differs from
// `flip`, or the identity for d = 0. Every entry is read.
template <class Point>
Point lookup_glv(const Point* table, std::int8_t d, bool flip) {
  const int neg = static_cast<int>(static_cast<std::uint8_t>(d) >> 7);
  const int abs = (d ^ -neg) + neg;
  Point r;
  for (int j = 1; j <= detail::kGlvTable; ++j) r = Point::select(r, table[j - 1], abs == j);
  return Point::select(r, -r, (neg ^ static_cast<int>(flip)) != 0);
}

}  // namespace

template <class Base, class Scalar>
CurvePoint<Base, Scalar> CurvePoint<Base, Scalar>::mul(const Scalar& k) const {
  // [k]P = [k1]P + [k2]phi(P) with k1, k2 below 2^129 (the GLV split): 26
  // windows of 5 bits, each 5 doublings and two additions from tables of
  // [1..16]P and [1..16]phi(P). The complete formulas have no exceptional
  // case, so zero digits (the identity) and the identity as P need no
  // special path; with whole-table reads and masks nothing depends on k.
  auto halves = detail::glv_split(k, endomorphism_lambda());
  CurvePoint t1[detail::kGlvTable], t2[detail::kGlvTable];
  t1[0] = *this;
  for (int j = 1; j < detail::kGlvTable; ++j) t1[j] = (j % 2 == 1) ? t1[j / 2].dbl() : t1[j - 1] + *this;
  for (int j = 0; j < detail::kGlvTable; ++j) t2[j] = t1[j].endomorphism();
  auto d1 = detail::glv_digits(halves.first.magnitude);
  auto d2 = detail::glv_digits(halves.second.magnitude);
  const bool flip1 = halves.first.negative, flip2 = halves.second.negative;

  CurvePoint acc = lookup_glv(t1, d1[detail::kGlvDigits - 1], flip1) + lookup_glv(t2, d2[detail::kGlvDigits - 1], flip2);
  for (int i = detail::kGlvDigits - 2; i >= 0; --i) {
    for (int b = 0; b < detail::kGlvWindow; ++b) acc = acc.dbl();
    acc = acc + lookup_glv(t1, d1[i], flip1);
    acc = acc + lookup_glv(t2, d2[i], flip2);
  }
  sodium_memzero(d1.data(), d1.size());
  sodium_memzero(d2.data(), d2.size());
  sodium_memzero(&halves, sizeof halves);
  return acc;
}

template <class Point, class Scalar>
FixedBase<Point, Scalar>::FixedBase(const Point& base) : base_(base) {
  table_.reserve(64 * 8);
  Point window_base = base;  // [16^i]B
  for (int i = 0; i < 64; ++i) {
    Point m = window_base;
    for (int j = 1; j <= 8; ++j) {
      table_.push_back(m);
      m = m + window_base;
    }
    window_base = table_[i * 8 + 7].dbl();  // [16 * 16^i]B = 2 * [8 * 16^i]B
  }
}

template <class Point, class Scalar>
Point FixedBase<Point, Scalar>::mul(const Scalar& k) const {
  const auto digits = signed_radix16(k.to_limbs());
  Point acc;
  for (int i = 0; i < 64; ++i) acc = acc + lookup(&table_[i * 8], digits[i]);
  return acc;
}

template class CurvePoint<Fp, Fq>;
template class CurvePoint<Fq, Fp>;
template struct AffinePoint<Fp, Fq>;
template struct AffinePoint<Fq, Fp>;
template class FixedBase<PallasPoint, Fq>;
template class FixedBase<VestaPoint, Fp>;

}  // namespace zuv::pasta
