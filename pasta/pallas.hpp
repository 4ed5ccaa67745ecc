#pragma once
// Points on Pallas (y^2 = x^3 + 5 over Fp, order q) and Vesta (the same
// equation over Fq, order p), both of prime order. Points are held in
// homogeneous projective coordinates (X : Y : Z) with the identity (0 : 1 : 0),
// and added with complete formulas (Renes, Costello and Batina, 2016, a = 0),
// so no input is a special case.
//
// Constant time: add, add_mixed, dbl, neg, mul, to_affine, FixedBase::mul,
// to_bytes, batch_to_bytes, ==. Variable time, for public data only, and
// named so at every call: from_bytes_vartime, affine_from_bytes_vartime,
// from_bytes_not_identity_vartime (decompression takes a square root),
// batch_to_affine_vartime.
//
// AffinePoint holds (x, y) or the identity: half the size of a projective
// point and the cheaper operand of a mixed addition, which is why tables of
// fixed points (generators, MSM inputs) are kept affine.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pasta/fields.hpp"

namespace zuv::pasta {

template <class Base, class Scalar>
struct AffinePoint {
  Base x{}, y{};          // both zero for the identity
  bool infinity = true;

  static AffinePoint identity() { return AffinePoint(); }
  // The caller vouches that (x, y) is on the curve.
  static AffinePoint from_xy_unchecked(const Base& x, const Base& y) { return AffinePoint{x, y, false}; }
  [[nodiscard]] bool is_identity() const { return infinity; }
  AffinePoint operator-() const { return infinity ? *this : AffinePoint{x, -y, false}; }
  // Every comparison is made (& rather than &&): constant time.
  bool operator==(const AffinePoint& o) const { return (infinity == o.infinity) & (x == o.x) & (y == o.y); }
  // The same compressed form as CurvePoint::to_bytes.
  [[nodiscard]] std::array<std::uint8_t, 32> to_bytes() const;
};

template <class Base, class Scalar>
class CurvePoint {
 public:
  using Bytes = std::array<std::uint8_t, 32>;
  using Affine = AffinePoint<Base, Scalar>;
  using BaseField = Base;
  using ScalarField = Scalar;

  CurvePoint() : x_(), y_(Base::one()), z_() {}  // identity
  explicit CurvePoint(const Affine& a)
      : x_(a.x), y_(Base::select(Base::one(), a.y, !a.infinity)), z_(Base::select(Base::zero(), Base::one(), !a.infinity)) {}

  static CurvePoint identity() { return CurvePoint(); }
  // The conventional generator (-1, 2).
  static CurvePoint generator();
  // An affine point; the caller vouches that it is on the curve.
  static CurvePoint from_affine_unchecked(const Base& x, const Base& y);
  // Homogeneous projective (X : Y : Z); the caller vouches that it is on
  // the curve (Z = 0 only as the identity (0 : Y : 0)).
  static CurvePoint from_projective_unchecked(const Base& x, const Base& y, const Base& z) { return CurvePoint(x, y, z); }
  // An affine point, or nothing when (x, y) is off the curve.
  static std::optional<CurvePoint> from_affine(const Base& x, const Base& y);

  // Compressed form: x little-endian with the low bit of y in bit 255;
  // the identity is 32 zero bytes.
  [[nodiscard]] Bytes to_bytes() const;
  // Nothing for x >= the field modulus, an x with no point, or bit 255 set
  // on x = 0 without a point there.
  static std::optional<CurvePoint> from_bytes_vartime(std::span<const std::uint8_t, 32> bytes);
  // The same as an affine point (x and y as decoded, no inversion).
  static std::optional<Affine> affine_from_bytes_vartime(std::span<const std::uint8_t, 32> bytes);
  // The same, also refusing the identity, for keys and points that must not be it.
  static std::optional<CurvePoint> from_bytes_not_identity_vartime(std::span<const std::uint8_t, 32> bytes) {
    auto p = from_bytes_vartime(bytes);
    if (p && p->is_identity()) return std::nullopt;
    return p;
  }

  [[nodiscard]] bool is_identity() const { return z_.is_zero(); }
  // Affine coordinates, or nothing for the identity.
  [[nodiscard]] std::optional<std::pair<Base, Base>> affine() const;
  // The x-coordinate, 0 for the identity (Extract_P on Pallas).
  [[nodiscard]] Base extract() const;
  // One inversion; the identity maps to the affine identity.
  [[nodiscard]] Affine to_affine() const;
  // Many points with one shared variable-time inversion; out.size() must
  // equal in.size().
  static void batch_to_affine_vartime(std::span<const CurvePoint> in, std::span<Affine> out);
  // Many encodings with one shared inversion, in constant time (the points
  // may be secrets, such as shared keys); out.size() must equal in.size().
  static void batch_to_bytes(std::span<const CurvePoint> in, std::span<Bytes> out);

  CurvePoint operator+(const CurvePoint& o) const;
  CurvePoint operator-(const CurvePoint& o) const { return *this + (-o); }
  CurvePoint operator-() const;
  CurvePoint& operator+=(const CurvePoint& o) { return *this = *this + o; }
  // this + q for an affine q, complete (any inputs, the identity included)
  // and three multiplications cheaper than the projective sum.
  [[nodiscard]] CurvePoint add_mixed(const Affine& q) const;
  [[nodiscard]] CurvePoint dbl() const;
  // The endomorphism phi(x, y) = (zeta x, y), zeta a cube root of unity in
  // the base field, which acts as [lambda] for the cube root of unity lambda
  // of the scalar field below: phi(P) = [lambda]P. One multiplication.
  [[nodiscard]] CurvePoint endomorphism() const { return CurvePoint(x_ * endomorphism_zeta(), y_, z_); }
  static const Base& endomorphism_zeta();
  static const Scalar& endomorphism_lambda();
  // [k]P in constant time: the GLV split into two halves of about 128 bits,
  // signed 5-bit windows over tables of [1..16]P and [1..16]phi(P) read
  // whole, complete formulas throughout.
  [[nodiscard]] CurvePoint mul(const Scalar& k) const;

  // The same point (X1 Z2 = X2 Z1 and Y1 Z2 = Y2 Z1), in constant time.
  bool operator==(const CurvePoint& o) const;

  // Projective coordinates, for code that builds its own formulas.
  const Base& X() const { return x_; }
  const Base& Y() const { return y_; }
  const Base& Z() const { return z_; }
  // a if flag is false, b if true, without a branch.
  ZUV_PASTA_INLINE static CurvePoint select(const CurvePoint& a, const CurvePoint& b, bool flag) {
    return CurvePoint(Base::select(a.x_, b.x_, flag), Base::select(a.y_, b.y_, flag), Base::select(a.z_, b.z_, flag));
  }

 private:
  CurvePoint(const Base& x, const Base& y, const Base& z) : x_(x), y_(y), z_(z) {}
  Base x_, y_, z_;
};

using PallasPoint = CurvePoint<Fp, Fq>;
using VestaPoint = CurvePoint<Fq, Fp>;
using PallasAffine = AffinePoint<Fp, Fq>;
using VestaAffine = AffinePoint<Fq, Fp>;

extern template class CurvePoint<Fp, Fq>;
extern template class CurvePoint<Fq, Fp>;
extern template struct AffinePoint<Fp, Fq>;
extern template struct AffinePoint<Fq, Fp>;

// A base point with its multiples [j * 16^i]B (j = 1..8, i = 0..63) laid
// out once, so [k]B costs 64 additions and no doublings.
template <class Point, class Scalar>
class FixedBase {
 public:
  explicit FixedBase(const Point& base);
  [[nodiscard]] Point mul(const Scalar& k) const;
  const Point& base() const { return base_; }

 private:
  Point base_;
  std::vector<Point> table_;  // 64 windows x 8 multiples
};

using PallasFixedBase = FixedBase<PallasPoint, Fq>;
extern template class FixedBase<PallasPoint, Fq>;
extern template class FixedBase<VestaPoint, Fp>;

// The scalar's signed radix-16 digits, each in [-8, 8], least significant first.
std::array<std::int8_t, 64> signed_radix16(const Limbs& scalar);

}  // namespace zuv::pasta
