/*
 * Tests the point arithmetic of two curves, each run once per curve through a typed suite that
 * pairs each point type with its base and scalar fields. Complete projective addition,
 * variable-point and fixed-base scalar multiplication, affine and mixed forms, batch conversions
 * and the 32-byte encoding are checked against slow references defined here: textbook affine
 * addition and bitwise double-and-add. The scalar recodings (signed radix-16 digits, the GLV split
 * and its signed base-32 digits) are checked by recomposing their output with plain integer
 * arithmetic. Tests seeded from the random device print their seed in a trace, so a failing run
 * can be repeated.
 */
#include "pasta/pallas.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "pasta/glv.hpp"

namespace zuv::pasta {
namespace {

// __extension__ keeps pedantic builds from warning on __int128. These types carry sums between
// 64-bit limbs in the recomposition tests below.
__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

template <class P>
class CurveTest : public ::testing::Test {};
struct PallasTypes {
  using Point = PallasPoint;
  using Base = Fp;
  using Scalar = Fq;
};
struct VestaTypes {
  using Point = VestaPoint;
  using Base = Fq;
  using Scalar = Fp;
};
using CurveTypes = ::testing::Types<PallasTypes, VestaTypes>;
// Each TYPED_TEST below runs twice, and each curve's base field is the other curve's scalar field.
TYPED_TEST_SUITE(CurveTest, CurveTypes);

// Each 64-bit draw supplies only its low byte. All 64 bytes go to from_wide, which reduces far
// more bits than one element holds.
template <class F>
F random_element(std::mt19937_64& rng) {
  std::array<std::uint8_t, 64> wide{};
  for (auto& b : wide) b = static_cast<std::uint8_t>(rng());
  return F::from_wide(wide);
}

// Textbook affine chord-and-tangent addition, as an independent reference.
template <class Point, class Base>
Point affine_add(const Point& p, const Point& q) {
  const auto a = p.affine(), b = q.affine();
  // affine() is empty for the identity, so the identity returns the other operand unchanged.
  if (!a) return q;
  if (!b) return p;
  const auto [x1, y1] = *a;
  const auto [x2, y2] = *b;
  Base lambda;
  if (x1 == x2) {
    // Equal x with different y means q = -p. Equal points with y = 0 have a vertical tangent. Both
    // sums are the identity.
    if (!(y1 == y2) || y1.is_zero()) return Point::identity();
    const Base three = Base::from_u64(3);
    // Tangent slope 3x^2 / 2y. The curve has no x term (y^2 = x^3 + 5, as the encoding test
    // shows), so nothing else is added.
    lambda = three * x1.square() * (y1.dbl()).inverse();
  } else {
    lambda = (y2 - y1) * (x2 - x1).inverse();
  }
  const Base x3 = lambda.square() - x1 - x2;
  const Base y3 = lambda * (x1 - x3) - y1;
  // The result lies on the curve by construction, so the checked constructor is not needed.
  return Point::from_affine_unchecked(x3, y3);
}

// Plain double-and-add over the scalar's bits, most significant first.
template <class Point, class Scalar>
Point reference_mul(const Point& p, const Scalar& k) {
  // All 256 bits are walked whatever the scalar's size. Doubling an identity accumulator keeps it
  // the identity. For k = 5 (binary 101), acc becomes P at bit 2, 2P at bit 1 and 4P + P = 5P at
  // bit 0.
  const Limbs bits = k.to_limbs();
  Point acc;
  for (int i = 255; i >= 0; --i) {
    // decltype(p.extract()) is the base field, since extract gives the x coordinate. The encoding
    // test compares it with affine()->first.
    acc = affine_add<Point, decltype(p.extract())>(acc, acc);
    if ((bits[i / 64] >> (i % 64)) & 1) acc = affine_add<Point, decltype(p.extract())>(acc, p);
  }
  return acc;
}

TYPED_TEST(CurveTest, CompleteAdditionAgreesWithAffineFormulasOnEveryCase) {
  using Point = typename TypeParam::Point;
  using Base = typename TypeParam::Base;
  using Scalar = typename TypeParam::Scalar;
  std::mt19937_64 rng(11);
  const Point g = Point::generator();
  // (-1, 2) satisfies 2^2 = (-1)^3 + 5 = 4, so from_affine's on-curve check must accept it.
  ASSERT_TRUE(Point::from_affine(-Base::one(), Base::from_u64(2)).has_value());
  const Point p = g.mul(random_element<Scalar>(rng));
  const Point q = g.mul(random_element<Scalar>(rng));
  struct Case {
    const char* why;
    Point a, b;
  };
  // Together these reach each branch of affine_add: distinct x, the tangent, the vertical line,
  // and identity on either side.
  const Case cases[] = {
      {"distinct points", p, q},
      {"doubling through add", p, p},
      {"a point and its negation", p, -p},
      {"identity on the left", Point::identity(), q},
      {"identity on the right", p, Point::identity()},
      {"two identities", Point::identity(), Point::identity()},
      {"generator and a multiple", g, q},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Point expected = affine_add<Point, Base>(c.a, c.b);
    EXPECT_EQ(c.a + c.b, expected);
    EXPECT_EQ(c.a + c.b, c.b + c.a);
    EXPECT_EQ(c.a.dbl(), (affine_add<Point, Base>(c.a, c.a)));
    // Subtraction must undo addition even when the sum is the identity, as in the negation case.
    EXPECT_EQ((c.a + c.b) - c.b, c.a);
    // Any non-identity sum must give affine coordinates that pass from_affine's check.
    if (auto aff = (c.a + c.b).affine()) {
      EXPECT_TRUE(Point::from_affine(aff->first, aff->second).has_value());
    }
  }
  EXPECT_TRUE((p - p).is_identity());
  EXPECT_FALSE(p == q);
  // Equality weighs both coordinates: -p shares x with p, and a
  // representative with another Z is the same point.
  EXPECT_FALSE(p == -p);
  const Base k = Base::from_u64(7);
  // Scaling all three coordinates by 7 keeps the point. Scaling only X and Z changes the ratio of
  // Y to the others, so a different point results.
  EXPECT_TRUE(p == Point::from_projective_unchecked(p.X() * k, p.Y() * k, p.Z() * k));
  EXPECT_FALSE(p == Point::from_projective_unchecked(p.X() * k, p.Y(), p.Z() * k));
  EXPECT_FALSE(p == Point::identity());
  EXPECT_FALSE(Point::identity() == p);
  EXPECT_TRUE(Point::identity() == p - p);
  EXPECT_FALSE(p.to_affine() == (-p).to_affine());
  EXPECT_FALSE(p.to_affine() == Point::identity().to_affine());
}

TYPED_TEST(CurveTest, ScalarMultiplicationMatchesReferenceAndGroupLaws) {
  using Point = typename TypeParam::Point;
  using Scalar = typename TypeParam::Scalar;
  // A new seed each run. The trace prints it, so a failure can be rerun with that value fixed.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  const Point g = Point::generator();
  const Point h = g.mul(random_element<Scalar>(rng));
  // The precomputed fixed-base form of h must agree with h.mul on every scalar below.
  const FixedBase<Point, Scalar> fixed(h);
  const Scalar minus_one = -Scalar::one();
  const Scalar lambda = Point::endomorphism_lambda();
  // Limb 2 is bits 128 to 191, so {0, 0, 1, 0} is 2^128.
  const Scalar two_128 = Scalar::from_limbs_reduced(Limbs{0, 0, 1, 0});
  // Beside small and large values: scalars whose split has a zero half
  // (lambda, a multiple of lambda), halves at 2^128, and -lambda.
  std::vector<Scalar> scalars = {Scalar::zero(), Scalar::one(), Scalar::from_u64(2), Scalar::from_u64(8),
                                 Scalar::from_u64(0x8888888888888888ULL), minus_one, minus_one - Scalar::from_u64(7),
                                 lambda, -lambda, lambda * Scalar::from_u64(1000), lambda + Scalar::one(),
                                 two_128, two_128 - Scalar::one(), two_128 * lambda, -(two_128 * lambda)};
  for (int i = 0; i < 2; ++i) scalars.push_back(random_element<Scalar>(rng));
  for (const Scalar& k : scalars) {
    // The reference does 256 affine doublings, each with an inversion, so the list is kept short.
    const Point expected = reference_mul(h, k);
    EXPECT_EQ(h.mul(k), expected);
    EXPECT_EQ(fixed.mul(k), expected);
  }
  // The identity as the point, and a point whose table holds its own negation.
  EXPECT_TRUE(Point::identity().mul(random_element<Scalar>(rng)).is_identity());
  // This checks mul when the point itself is negated, which puts the negation into the point's
  // table.
  EXPECT_EQ((-h).mul(lambda), -reference_mul(h, lambda));
  // The group order: [r - 1]G = -G and [a]([b]G) = [ab]G.
  EXPECT_EQ(g.mul(minus_one), -g);
  const Scalar a = random_element<Scalar>(rng), b = random_element<Scalar>(rng);
  EXPECT_EQ(g.mul(a).mul(b), g.mul(a * b));
  EXPECT_EQ(g.mul(a) + g.mul(b), g.mul(a + b));
}

TYPED_TEST(CurveTest, AffineFormsAndMixedAddition) {
  using Point = typename TypeParam::Point;
  using Scalar = typename TypeParam::Scalar;
  using Affine = typename Point::Affine;
  std::mt19937_64 rng(23);
  const Point g = Point::generator();
  const Point p = g.mul(random_element<Scalar>(rng));
  const Point q = g.mul(random_element<Scalar>(rng));
  // A projective representative with Z != 1, so the mixed formula sees one.
  const Point p_scaled = p + Point::identity();

  const std::vector<Point> points = {p, q, Point::identity(), -p, p.dbl(), g};
  std::vector<Affine> batch(points.size());
  // The identity sits among ordinary points. The batch result must still match to_affine for every
  // entry, including the identity, which has no Z to invert.
  Point::batch_to_affine_vartime(points, batch);
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(i);
    const Affine single = points[i].to_affine();
    EXPECT_EQ(batch[i], single);
    EXPECT_EQ(single.is_identity(), points[i].is_identity());
    EXPECT_EQ(Point(single), points[i]);
    EXPECT_EQ(single.to_bytes(), points[i].to_bytes());
    EXPECT_EQ(-single, (-points[i]).to_affine());
  }

  // Encodings made together, with one inversion, are those made one by one.
  std::vector<typename Point::Bytes> encoded(points.size());
  Point::batch_to_bytes(points, encoded);
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(encoded[i], points[i].to_bytes()) << i;

  struct Case {
    const char* why;
    Point a;
    Affine b;
  };
  // add_mixed meets each special case: distinct, equal, opposite, and the identity on either or
  // both sides.
  const Case cases[] = {
      {"distinct points", p_scaled, q.to_affine()},
      {"equal points", p_scaled, p.to_affine()},
      {"opposite points", p_scaled, (-p).to_affine()},
      {"identity plus a point", Point::identity(), q.to_affine()},
      {"a point plus the identity", p_scaled, Affine::identity()},
      {"identity plus identity", Point::identity(), Affine::identity()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.a.add_mixed(c.b), c.a + Point(c.b));
  }
}

TEST(SignedRadix16, DigitsRecomposeTheScalar) {
  std::mt19937_64 rng(5);
  // Zero, the largest value below 2^255, and a value whose every nibble is 8, the edge of the
  // digit range.
  std::vector<Limbs> values = {{0, 0, 0, 0}, {~0ULL, ~0ULL, ~0ULL, 0x7fffffffffffffffULL}, {0x8888888888888888ULL, 0, 0, 0}};
  // The top limb is shifted right by 1, so random values also stay below 2^255.
  for (int i = 0; i < 8; ++i) values.push_back({rng(), rng(), rng(), rng() >> 1});
  for (const Limbs& v : values) {
    const auto d = signed_radix16(v);
    // Recompose with Fq arithmetic modulo nothing: sum d_i 16^i as a 256-bit two's-complement value.
    Limbs acc{};
    // Horner's rule from the top digit. The four limbs are shifted left by 4 together, then the
    // sign-extended digit is added with carry, discarding overflow past 256 bits. A digit of -1
    // adds all-ones to every limb, which subtracts 1 modulo 2^256.
    for (int i = 63; i >= 0; --i) {
      EXPECT_GE(d[i], -8);
      EXPECT_LE(d[i], 8);
      // acc = acc * 16 + d[i]
      for (int k = 3; k > 0; --k) acc[k] = (acc[k] << 4) | (acc[k - 1] >> 60);
      acc[0] <<= 4;
      std::uint64_t add = static_cast<std::uint64_t>(static_cast<std::int64_t>(d[i]));
      std::uint64_t ext = d[i] < 0 ? ~0ULL : 0;
      u128 c = 0;
      for (int k = 0; k < 4; ++k) {
        c += static_cast<u128>(acc[k]) + (k == 0 ? add : ext);
        acc[k] = static_cast<std::uint64_t>(c);
        c >>= 64;
      }
    }
    EXPECT_EQ(acc, v);
  }
}

// The GLV split: k1 + k2 lambda = k with both halves below 2^129, on scalars
// at the edges (0, 1, r - 1, around r / 2, lambda and its neighbours,
// multiples of 2^128) and many random ones.
TYPED_TEST(CurveTest, GlvSplitRecomposesWithShortHalves) {
  using Point = typename TypeParam::Point;
  using Scalar = typename TypeParam::Scalar;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  const Scalar lambda = Point::endomorphism_lambda();
  // half is floor(r / 2), from shifting the modulus right by one bit.
  const Scalar half = Scalar::from_limbs_reduced(detail::shr(Scalar::modulus, 1));
  const Scalar two_128 = Scalar::from_limbs_reduced(Limbs{0, 0, 1, 0});
  std::vector<Scalar> scalars = {Scalar::zero(), Scalar::one(), -Scalar::one(), half, half + Scalar::one(),
                                 lambda, -lambda, lambda + Scalar::one(), lambda - Scalar::one(), lambda.square(),
                                 two_128, -two_128, two_128 * lambda, two_128 + two_128 * lambda};
  for (int i = 0; i < 20000; ++i) scalars.push_back(random_element<Scalar>(rng));
  // A GlvHalf is a sign and a magnitude. Its value is the magnitude as a scalar, negated when the
  // sign is set.
  auto value = [](const detail::GlvHalf& h) {
    const Scalar m = Scalar::from_limbs_reduced(h.magnitude);
    return h.negative ? -m : m;
  };
  std::uint64_t widest = 0;
  for (const Scalar& k : scalars) {
    const auto [h1, h2] = detail::glv_split(k, lambda);
    ASSERT_EQ(value(h1) + value(h2) * lambda, k);
    for (const auto* h : {&h1, &h2}) {
      // A zero limb 3 with limb 2 at most 1 means a magnitude below 2^129.
      ASSERT_EQ(h->magnitude[3], 0u);
      ASSERT_LE(h->magnitude[2], 1u);
      // Bit length counted from limb 1 only. For limb 1 = 2^62, countl_zero is 1, giving 127.
      // Values below 2^64 show as 64, which does not affect the maximum.
      const int bits = h->magnitude[2] != 0 ? 129 : 128 - std::countl_zero(h->magnitude[1]);
      widest = std::max(widest, static_cast<std::uint64_t>(bits));
    }
  }
  // Random scalars do reach the top of the range, so the bound is not loose.
  EXPECT_GE(widest, 127u);
}

// glv_digits writes a magnitude below 2^129 as signed base-32 digits in [-16, 16], with the top
// digit never negative.
TEST(GlvDigits, DigitsRecomposeTheMagnitude) {
  std::mt19937_64 rng(7);
  const Limbs top = {~0ULL, ~0ULL, 1, 0};  // 2^129 - 1
  // Every 5-bit window 16 (each becomes -16 with a carry), and 15 (no carry).
  Limbs sixteens{}, fifteens{};
  // Bit i % 5 == 4 is the top bit of each 5-bit window, so every window of sixteens is 16. The
  // other four bits give fifteens the value 15 in every window.
  for (int i = 0; i < 129; ++i) {
    if (i % 5 == 4) sixteens[i / 64] |= 1ULL << (i % 64);
    if (i % 5 != 4) fifteens[i / 64] |= 1ULL << (i % 64);
  }
  std::vector<Limbs> values = {{0, 0, 0, 0}, {1, 0, 0, 0}, top, sixteens, fifteens, {0, 0, 1, 0}};
  // Limb 2 masked to 0 or 1 keeps random values below 2^129.
  for (int i = 0; i < 64; ++i) values.push_back({rng(), rng(), rng() & 1, 0});
  for (const Limbs& v : values) {
    const auto d = detail::glv_digits(v);
    u128 lo = 0;
    i128 hi = 0;  // the value as hi * 2^128 + lo, recomposed from the top
    for (int i = detail::kGlvDigits - 1; i >= 0; --i) {
      EXPECT_GE(d[i], i + 1 < detail::kGlvDigits ? -16 : 0);
      EXPECT_LE(d[i], 16);
      // Multiplying by 32 moves the top five bits of lo into hi.
      hi = hi * 32 + static_cast<i128>(lo >> 123);
      lo <<= 5;
      const u128 before = lo;
      // The digit is added modulo 2^128, and a wrap is read from the direction of change. For lo =
      // 0 and d = -3, lo becomes 2^128 - 3, which is larger than before, so hi takes a borrow.
      lo += static_cast<u128>(static_cast<i128>(d[i]));
      if (d[i] >= 0 && lo < before) ++hi;
      if (d[i] < 0 && lo > before) --hi;
    }
    EXPECT_EQ(static_cast<std::uint64_t>(lo), v[0]);
    EXPECT_EQ(static_cast<std::uint64_t>(lo >> 64), v[1]);
    // Limb 3 of every input is zero, so hi has only limb 2 to match.
    EXPECT_EQ(static_cast<std::uint64_t>(hi), v[2]);
  }
}

TYPED_TEST(CurveTest, EncodingRoundTripsAndDecodingRefusesBadInput) {
  using Point = typename TypeParam::Point;
  using Base = typename TypeParam::Base;
  using Scalar = typename TypeParam::Scalar;
  std::mt19937_64 rng(3);
  for (int i = 0; i < 8; ++i) {
    const Point p = Point::generator().mul(random_element<Scalar>(rng));
    const auto bytes = p.to_bytes();
    const auto back = Point::from_bytes_vartime(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, p);
    EXPECT_EQ(Point::affine_from_bytes_vartime(bytes), p.to_affine());
    EXPECT_EQ(back->to_bytes(), bytes);
    EXPECT_EQ(p.extract(), p.affine()->first);
    auto neg = bytes;
    // Bit 7 of byte 31 holds y's sign. Flipping it must decode to the negated point.
    neg[31] ^= 0x80;
    EXPECT_EQ(Point::from_bytes_vartime(neg), -p);
  }
  // The identity: 32 zero bytes both ways, and Extract gives 0.
  const std::array<std::uint8_t, 32> zeros{};
  EXPECT_EQ(Point::identity().to_bytes(), zeros);
  ASSERT_TRUE(Point::from_bytes_vartime(zeros).has_value());
  EXPECT_TRUE(Point::from_bytes_vartime(zeros)->is_identity());
  // The same zero bytes that decode to the identity are refused by the variant that excludes it.
  EXPECT_FALSE(Point::from_bytes_not_identity_vartime(zeros).has_value());
  EXPECT_EQ(Point::from_bytes_not_identity_vartime(Point::generator().to_bytes()), Point::generator());
  EXPECT_TRUE(Point::identity().extract().is_zero());

  // An x with no point: search upward from 1 for x^3 + 5 a non-square.
  Base x_no_point = Base::one();
  while ((x_no_point.square() * x_no_point + Base::from_u64(5)).is_square()) x_no_point += Base::one();
  // The modulus written as 32 little-endian bytes. This x is out of range and must be refused
  // rather than reduced to 0.
  auto modulus_bytes = [] {
    std::array<std::uint8_t, 32> b{};
    for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(Base::modulus[i / 8] >> (8 * (i % 8)));
    return b;
  }();
  auto with_sign = [](std::array<std::uint8_t, 32> b) {
    b[31] |= 0x80;
    return b;
  };
  std::array<std::uint8_t, 32> all_ones;
  all_ones.fill(0xff);
  // With x = 0 the curve needs y^2 = 5. A point with the sign bit set exists only when 5 is a
  // square in the base field.
  const bool five_is_square = Base::from_u64(5).is_square();
  struct Case {
    const char* why;
    std::array<std::uint8_t, 32> bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"x equal to the modulus", modulus_bytes, false},
      {"x equal to the modulus, sign set", with_sign(modulus_bytes), false},
      {"all ones", all_ones, false},
      {"x without a point", x_no_point.to_bytes(), false},
      {"x without a point, sign set", with_sign(x_no_point.to_bytes()), false},
      {"x = 0 with the sign bit", with_sign(zeros), five_is_square},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Point::from_bytes_vartime(c.bytes).has_value(), c.accepted);
  }
}

}  // namespace
}  // namespace zuv::pasta
