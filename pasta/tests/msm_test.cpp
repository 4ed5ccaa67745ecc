/*
 * Checks multi-scalar multiplication on Vesta and Pallas against the plain sum of per-point
 * products. Inputs mix random multiples of the generator with repeated, negated and identity
 * points and with zero and plus or minus one scalars at fixed positions. All points are converted
 * to affine in one batch before use. Other tests cover the empty sum and hand-picked bucket cases,
 * check that the endomorphism constants are nontrivial cube roots of one, and compare
 * mul_each_vartime with mul point by point.
 */
#include "pasta/msm.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/parallel.hpp"

namespace zuv::pasta {
namespace {

template <class F>
F random_element(std::mt19937_64& rng) {
  // Sixty-four bytes go through the wide reduction, so any field element can come out and nothing
  // is rejected.
  std::array<std::uint8_t, 64> wide{};
  for (auto& b : wide) b = static_cast<std::uint8_t>(rng());
  return F::from_wide(wide);
}

template <class Point>
bool same_representation(const Point& a, const Point& b) {
  // Compares raw Montgomery limbs rather than using operator==, which accepts any projective
  // scaling of the same point; equal limbs require the same sequence of operations, not just the
  // same point.
  return a.X().mont() == b.X().mont() && a.Y().mont() == b.Y().mont() && a.Z().mont() == b.Z().mont();
}

template <class P>
class MsmTest : public ::testing::Test {};
struct VestaTypes {
  using Point = VestaPoint;
  using Scalar = Fp;
};
struct PallasTypes {
  using Point = PallasPoint;
  using Scalar = Fq;
};
using MsmTypes = ::testing::Types<VestaTypes, PallasTypes>;
TYPED_TEST_SUITE(MsmTest, MsmTypes);

// Random points and scalars with the awkward ones mixed in: zero, one and
// -1 as scalars; the identity, repeated and opposite points as points (the
// same point twice in one bucket forces a doubling, opposite ones an empty
// bucket).
template <class Point, class Scalar>
void make_inputs(std::size_t n, std::mt19937_64& rng, std::vector<Scalar>& scalars,
                 std::vector<typename Point::Affine>& points) {
  std::vector<Point> proj;
  for (std::size_t i = 0; i < n; ++i) {
    // By position mod 7: 3 repeats the previous point, 5 negates the point two back, and 6
    // alternates the identity (i = 6, 20, ...) with proj[0]. The indices i - 1 and i - 2 are
    // always valid because the cases fall on i >= 3. For example, i = 5 gives -proj[3], which
    // equals proj[2].
    switch (i % 7) {
      case 3:
        proj.push_back(proj[i - 1]);
        break;
      case 5:
        proj.push_back(-proj[i - 2]);
        break;
      case 6:
        proj.push_back(i % 14 == 6 ? Point::identity() : proj[0]);
        break;
      default:
        proj.push_back(Point::generator().mul(random_element<Scalar>(rng)));
    }
    // By position mod 5: 1 gives zero, and 2 alternates one (i = 2, 12, ...) with minus one (i =
    // 7, 17, ...).
    switch (i % 5) {
      case 1:
        scalars.push_back(Scalar::zero());
        break;
      case 2:
        scalars.push_back(i % 10 == 2 ? Scalar::one() : -Scalar::one());
        break;
      default:
        scalars.push_back(random_element<Scalar>(rng));
    }
  }
  // The same scalar on a repeated point sends both into the same buckets
  // (a doubling), on an opposite point too (the bucket empties).
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 7 == 3) scalars[i] = scalars[i - 1];
    if (i % 7 == 5) scalars[i] = scalars[i - 2];
  }
  points.resize(n);
  // Uses one shared inversion; identity points become the affine identity.
  Point::batch_to_affine_vartime(proj, points);
}

TYPED_TEST(MsmTest, EqualsTheNaiveSumAndIgnoresTheThreadCount) {
  using Point = typename TypeParam::Point;
  using Scalar = typename TypeParam::Scalar;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  // The sizes run from a single term to 2048, so msm_window_bits chooses more than one window
  // width.
  for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{255}, std::size_t{2048}}) {
    SCOPED_TRACE(::testing::Message() << "n = " << n << ", window " << msm_window_bits(n));
    std::vector<Scalar> scalars;
    std::vector<typename Point::Affine> points;
    make_inputs<Point, Scalar>(n, rng, scalars, points);
    // A default-constructed point is the identity, the starting value of the sum.
    Point naive;
    for (std::size_t i = 0; i < n; ++i) naive += Point(points[i]).mul(scalars[i]);

    const Point all = msm_vartime(std::span<const Scalar>(scalars), std::span<const typename Point::Affine>(points));
    EXPECT_EQ(all, naive);
    // The second call runs while a ParallelLimit of 1 is alive. Its result must match the first
    // bit for bit, not merely as the same point.
    ParallelLimit one(1);
    const Point single = msm_vartime(std::span<const Scalar>(scalars), std::span<const typename Point::Affine>(points));
    EXPECT_TRUE(same_representation(single, all));
  }
}

TYPED_TEST(MsmTest, EdgeSums) {
  using Point = typename TypeParam::Point;
  using Scalar = typename TypeParam::Scalar;
  using Affine = typename Point::Affine;
  const Affine g = Point::generator().to_affine();
  // Empty spans must give the identity.
  EXPECT_TRUE(msm_vartime(std::span<const Scalar>(), std::span<const Affine>()).is_identity());
  struct Case {
    const char* why;
    std::vector<Scalar> scalars;
    std::vector<Affine> points;
    Point expected;
  };
  const Scalar minus_one = -Scalar::one();
  // Expected sums: 2 + 5 = 7 and 5 + 5 = 10 on g, 2 + 1 = 3 on g twice, and 2 - 1 = 1 on g and -g;
  // 3g + 3(-g) cancels to the identity.
  const Case cases[] = {
      {"a zero scalar", {Scalar::zero()}, {g}, Point::identity()},
      {"the identity point", {Scalar::from_u64(7)}, {Affine::identity()}, Point::identity()},
      {"the largest scalar", {minus_one}, {g}, -Point::generator()},
      {"a sum that cancels", {Scalar::from_u64(3), Scalar::from_u64(3)}, {g, -g}, Point::identity()},
      {"the same point twice", {Scalar::from_u64(2), Scalar::from_u64(5)}, {g, g}, Point::generator().mul(Scalar::from_u64(7))},
      {"the same point in one bucket", {Scalar::from_u64(5), Scalar::from_u64(5)}, {g, g},
       Point::generator().mul(Scalar::from_u64(10))},
      {"equal neighbouring buckets", {Scalar::from_u64(2), Scalar::from_u64(1)}, {g, g},
       Point::generator().mul(Scalar::from_u64(3))},
      {"opposite neighbouring buckets", {Scalar::from_u64(2), Scalar::from_u64(1)}, {g, -g}, Point::generator()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(msm_vartime(std::span<const Scalar>(c.scalars), std::span<const Affine>(c.points)), c.expected);
  }
}

TYPED_TEST(MsmTest, EndomorphismActsAsItsScalar) {
  using Point = typename TypeParam::Point;
  using Scalar = typename TypeParam::Scalar;
  using Base = typename Point::BaseField;
  const Base& zeta = Point::endomorphism_zeta();
  const Scalar& lambda = Point::endomorphism_lambda();
  // Each constant must not be one but must cube to one, so it is a primitive cube root in its
  // field.
  EXPECT_NE(zeta, Base::one());
  EXPECT_EQ(zeta.square() * zeta, Base::one());
  EXPECT_NE(lambda, Scalar::one());
  EXPECT_EQ(lambda.square() * lambda, Scalar::one());
  std::mt19937_64 rng(31);
  for (int i = 0; i < 3; ++i) {
    const Point p = Point::generator().mul(random_element<Scalar>(rng));
    EXPECT_EQ(p.endomorphism(), p.mul(lambda));
  }
  // Only x is scaled and Z stays zero, so the identity maps to itself.
  EXPECT_TRUE(Point::identity().endomorphism().is_identity());
}

// One scalar over many points: each result equals the plain multiplication,
// for scalars whose split lands on edges (zero, one, -1, lambda itself, a
// power of two, the largest) and random ones.
TYPED_TEST(MsmTest, OneScalarOverManyPoints) {
  using Point = typename TypeParam::Point;
  using Scalar = typename TypeParam::Scalar;
  using Affine = typename Point::Affine;
  std::mt19937_64 rng(37);
  std::vector<Point> proj = {Point::identity(), Point::generator()};
  for (int i = 0; i < 70; ++i) proj.push_back(Point::generator().mul(random_element<Scalar>(rng)));
  // Adds the negation of an earlier entry, so the input holds an opposite pair.
  proj.push_back(-proj[5]);
  std::vector<Affine> points(proj.size());
  Point::batch_to_affine_vartime(proj, points);
  const Scalar lambda = Point::endomorphism_lambda();
  // Computes 2^128 as (2^32)^4, since from_u64 cannot hold it directly.
  const Scalar two_128 = Scalar::from_u64(1ULL << 32).pow_vartime(4);
  const std::vector<Scalar> scalars = {Scalar::zero(),   Scalar::one(),         -Scalar::one(), lambda,
                                       -lambda,          lambda + Scalar::one(), two_128,        two_128 - Scalar::one(),
                                       Scalar::from_u64(15), random_element<Scalar>(rng), random_element<Scalar>(rng)};
  for (std::size_t s = 0; s < scalars.size(); ++s) {
    const auto got = mul_each_vartime(std::span<const Affine>(points), scalars[s]);
    ASSERT_EQ(got.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      ASSERT_EQ(got[i], proj[i].mul(scalars[s])) << "scalar " << s << ", point " << i;
    }
  }
}

}  // namespace
}  // namespace zuv::pasta
