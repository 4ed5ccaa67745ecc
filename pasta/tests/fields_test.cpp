#include "pasta/fields.hpp"

#include <gtest/gtest.h>

#include <random>
#include <type_traits>
#include <vector>

namespace zuv::pasta {
namespace {

__extension__ typedef unsigned __int128 u128;

// ---- a slow, plainly correct reference on 256-bit integers ----

bool ref_geq(const Limbs& a, const Limbs& b) {
  for (int i = 3; i >= 0; --i)
    if (a[i] != b[i]) return a[i] > b[i];
  return true;
}

Limbs ref_sub(const Limbs& a, const Limbs& b) {
  Limbs r{};
  u128 borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 t = static_cast<u128>(a[i]) - b[i] - borrow;
    r[i] = static_cast<std::uint64_t>(t);
    borrow = (t >> 64) & 1;
  }
  return r;
}

// (a + b) mod m for a, b < m < 2^255.
Limbs ref_add_mod(const Limbs& a, const Limbs& b, const Limbs& m) {
  Limbs r{};
  u128 c = 0;
  for (int i = 0; i < 4; ++i) {
    c += static_cast<u128>(a[i]) + b[i];
    r[i] = static_cast<std::uint64_t>(c);
    c >>= 64;
  }
  return ref_geq(r, m) ? ref_sub(r, m) : r;
}

// Any bit string, most significant bit first, reduced modulo m by doubling.
Limbs ref_reduce_bits(const std::vector<bool>& bits_msb_first, const Limbs& m) {
  Limbs r{};
  const Limbs one = {1, 0, 0, 0};
  for (bool bit : bits_msb_first) {
    r = ref_add_mod(r, r, m);
    if (bit) r = ref_add_mod(r, one, m);
  }
  return r;
}

Limbs ref_mul_mod(const Limbs& a, const Limbs& b, const Limbs& m) {
  Limbs r{};
  for (int i = 255; i >= 0; --i) {
    r = ref_add_mod(r, r, m);
    if ((b[i / 64] >> (i % 64)) & 1) r = ref_add_mod(r, a, m);
  }
  return r;
}

template <class F>
F from_limbs(const Limbs& v) {
  std::array<std::uint8_t, 32> b{};
  for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(v[i / 8] >> (8 * (i % 8)));
  auto f = F::from_bytes(b);
  EXPECT_TRUE(f.has_value());
  return f.value_or(F::zero());
}

template <class F>
class FieldTest : public ::testing::Test {};
using FieldTypes = ::testing::Types<Fp, Fq>;
TYPED_TEST_SUITE(FieldTest, FieldTypes);

// Values that stress carries and the final subtraction, plus seeded random ones.
template <class F>
std::vector<Limbs> sample_values(std::mt19937_64& rng) {
  const Limbs m = F::modulus;
  std::vector<Limbs> v = {
      {0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, ref_sub(m, {1, 0, 0, 0}), ref_sub(m, {2, 0, 0, 0}),
      {~0ULL, ~0ULL, ~0ULL, 0x3fffffffffffffffULL},  // 2^254 - 1 < m
      {0, 0, 0, 0x4000000000000000ULL},              // 2^254 < m
      {0, ~0ULL, 0, 0}, {~0ULL, 0, ~0ULL, 0},
  };
  for (int i = 0; i < 24; ++i) {
    Limbs r = {rng(), rng(), rng(), rng() >> 2};
    if (ref_geq(r, m)) r = ref_sub(r, m);
    v.push_back(r);
  }
  return v;
}

TYPED_TEST(FieldTest, ArithmeticMatchesPlainReference) {
  using F = TypeParam;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  const Limbs m = F::modulus;
  const auto values = sample_values<F>(rng);
  for (const Limbs& a : values) {
    const F fa = from_limbs<F>(a);
    EXPECT_EQ(fa.to_limbs(), a);
    EXPECT_EQ(fa.square().to_limbs(), ref_mul_mod(a, a, m));
    EXPECT_EQ((-fa + fa).is_zero(), true);
    EXPECT_EQ(fa.is_zero(), a == Limbs{});
    EXPECT_EQ(fa.is_odd(), (a[0] & 1) != 0);
    for (const Limbs& b : values) {
      const F fb = from_limbs<F>(b);
      EXPECT_EQ((fa * fb).to_limbs(), ref_mul_mod(a, b, m));
      EXPECT_EQ((fa + fb).to_limbs(), ref_add_mod(a, b, m));
      const Limbs neg_b = b == Limbs{} ? b : ref_sub(m, b);
      EXPECT_EQ((fa - fb).to_limbs(), ref_add_mod(a, neg_b, m));
      EXPECT_EQ(fa == fb, a == b);
      EXPECT_EQ(fa < fb, !ref_geq(a, b));
    }
  }
}

TYPED_TEST(FieldTest, InverseSquareRootAndPowers) {
  using F = TypeParam;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  EXPECT_TRUE(F::zero().inverse().is_zero());
  EXPECT_TRUE(F::zero().inverse_vartime().is_zero());
  // Many random values through the variable-time GCD and square root, whose
  // paths depend on them.
  for (int i = 0; i < 2000; ++i) {
    std::array<std::uint8_t, 64> wide{};
    for (auto& b : wide) b = static_cast<std::uint8_t>(rng());
    const F x = F::from_wide(wide);
    ASSERT_EQ(x * x.inverse_vartime(), F::one()) << i;
    // The table-driven square root, which also tells squares apart.
    const auto r = x.sqrt_vartime();
    ASSERT_EQ(r.has_value(), x.is_square()) << i;
    if (r) {
      ASSERT_EQ(r->square(), x) << i;
    }
    const auto r2 = x.square().sqrt_vartime();
    ASSERT_TRUE(r2.has_value());
    ASSERT_EQ(r2->square(), x.square()) << i;
  }
  EXPECT_EQ(F::zero().sqrt_vartime(), F::zero());
  EXPECT_EQ(F::from_i64(-1), -F::one());
  EXPECT_EQ(F::from_i64(INT64_MIN) + F::from_u64(1ULL << 63), F::zero());
  // Fermat: x^(m-1) = 1.
  Limbs m_minus_1 = ref_sub(F::modulus, {1, 0, 0, 0});
  int squares = 0, non_squares = 0;
  for (const Limbs& a : sample_values<F>(rng)) {
    const F x = from_limbs<F>(a);
    if (x.is_zero()) continue;
    EXPECT_EQ(x * x.inverse(), F::one());
    EXPECT_EQ(x.inverse_vartime(), x.inverse());
    EXPECT_EQ(x.pow(m_minus_1), F::one());
    EXPECT_EQ(x.pow({3, 0, 0, 0}), x * x * x);
    const auto root_of_square = x.square().sqrt_vartime();
    ASSERT_TRUE(root_of_square.has_value());
    EXPECT_EQ(root_of_square->square(), x.square());
    const auto r = x.sqrt_vartime();
    EXPECT_EQ(r.has_value(), x.is_square());
    if (r) {
      EXPECT_EQ(r->square(), x);
      ++squares;
    } else {
      ++non_squares;
    }
  }
  // Half the elements are squares; the sample must exercise both answers.
  EXPECT_GT(squares, 0);
  EXPECT_GT(non_squares, 0);
}

TYPED_TEST(FieldTest, EncodingRefusesNonCanonicalAndWideReduces) {
  using F = TypeParam;
  const Limbs m = F::modulus;
  auto bytes_of = [](const Limbs& v) {
    std::array<std::uint8_t, 32> b{};
    for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(v[i / 8] >> (8 * (i % 8)));
    return b;
  };
  struct Case {
    const char* why;
    Limbs value;
    bool accepted;
  };
  const Case cases[] = {
      {"largest canonical", ref_sub(m, {1, 0, 0, 0}), true},
      {"the modulus itself", m, false},
      {"modulus plus one", {m[0] + 1, m[1], m[2], m[3]}, false},
      // Lower limbs above the modulus's, the top one below or above: the
      // borrow must carry the comparison from the low limbs to the top.
      {"top limb below, the rest all ones", {~0ULL, ~0ULL, ~0ULL, m[3] - 1}, true},
      {"top limb equal, limb 2 above", {0, 0, 1, m[3]}, false},
      {"top bit set", {0, 0, 0, 0x8000000000000000ULL}, false},
      {"all ones", {~0ULL, ~0ULL, ~0ULL, ~0ULL}, false},
      {"zero", {0, 0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto b = bytes_of(c.value);
    const auto f = F::from_bytes(b);
    ASSERT_EQ(f.has_value(), c.accepted);
    if (f) {
      EXPECT_EQ(f->to_bytes(), b);
    }
    // The reducing decoder accepts everything and reduces.
    std::vector<bool> bits;
    for (int i = 255; i >= 0; --i) bits.push_back((c.value[i / 64] >> (i % 64)) & 1);
    EXPECT_EQ(F::from_bytes_reduced(b).to_limbs(), ref_reduce_bits(bits, m));
  }

  std::mt19937_64 rng(7);
  for (int round = 0; round < 8; ++round) {
    std::array<std::uint8_t, 64> wide{};
    for (auto& x : wide) x = static_cast<std::uint8_t>(round == 0 ? 0xff : rng());
    std::vector<bool> bits;
    for (int i = 511; i >= 0; --i) bits.push_back((wide[i / 8] >> (i % 8)) & 1);
    EXPECT_EQ(F::from_wide(wide).to_limbs(), ref_reduce_bits(bits, m)) << "round " << round;
  }
}

// The machine runs one of the kernels; the other must agree with the same
// reference, so both are checked here directly.
TYPED_TEST(FieldTest, PortableAndAssemblyKernelsAgree) {
  using F = TypeParam;
  using M = std::conditional_t<std::is_same_v<F, Fp>, FpModulus, FqModulus>;
  std::mt19937_64 rng(29);
  const Limbs m = F::modulus;
  const auto values = sample_values<F>(rng);
  // The second operand of a product may be any 256-bit value.
  std::vector<Limbs> wide = values;
  wide.push_back({~0ULL, ~0ULL, ~0ULL, ~0ULL});
  wide.push_back({0, 0, 0, 0x8000000000000000ULL});
  // R^-1 mod m, by halving R = 2^256 times: x / 2 = x even ? x >> 1 : (x + m) >> 1.
  Limbs r_inv = {1, 0, 0, 0};
  for (int i = 0; i < 256; ++i) {
    if (r_inv[0] & 1) {
      u128 c = 0;
      for (int k = 0; k < 4; ++k) {
        c += static_cast<u128>(r_inv[k]) + m[k];
        r_inv[k] = static_cast<std::uint64_t>(c);
        c >>= 64;
      }
    }
    for (int k = 0; k < 4; ++k) r_inv[k] = (r_inv[k] >> 1) | (k < 3 ? r_inv[k + 1] << 63 : 0);
  }
  for (const Limbs& a : values) {
    for (const Limbs& b : wide) {
      // Montgomery product: a b R^-1 mod m.
      const Limbs b_reduced = ref_reduce_bits([&] {
        std::vector<bool> bits;
        for (int i = 255; i >= 0; --i) bits.push_back((b[i / 64] >> (i % 64)) & 1);
        return bits;
      }(), m);
      const Limbs expected = ref_mul_mod(ref_mul_mod(a, b_reduced, m), r_inv, m);
      ASSERT_EQ(detail::mont_mul_portable<M>(a, b), expected);
#if ZUV_PASTA_X86_ASM
      if (detail::has_mulx_adx) {
        ASSERT_EQ(detail::mont_mul_mulx<M>(a, b), expected);
      }
#endif
    }
    for (const Limbs& b : values) {
      const Limbs sum = ref_add_mod(a, b, m);
      const Limbs diff = ref_add_mod(a, b == Limbs{} ? b : ref_sub(m, b), m);
      ASSERT_EQ(detail::add_mod_portable<M>(a, b), sum);
      ASSERT_EQ(detail::sub_mod_portable<M>(a, b), diff);
#if ZUV_PASTA_X86_ASM
      ASSERT_EQ(detail::add_mod_asm<M>(a, b), sum);
      ASSERT_EQ(detail::sub_mod_asm<M>(a, b), diff);
#endif
    }
  }
}

// The assembly product reduces two words at a time; its corners are a low
// half of a b that is zero or has only its second word set (k = 0, k0 = 0),
// words of all ones that carry through every chain, and results on either
// side of the modulus, where the final subtraction decides. Operands built
// limb by limb from such words go against the portable product, which the
// test above holds to the reference.
TYPED_TEST(FieldTest, AssemblyProductOnCarryAndReductionCorners) {
#if ZUV_PASTA_X86_ASM
  if (!detail::has_mulx_adx) GTEST_SKIP() << "no MULX/ADX on this machine";
  using F = TypeParam;
  using M = std::conditional_t<std::is_same_v<F, Fp>, FpModulus, FqModulus>;
  const Limbs m = F::modulus;
  std::mt19937_64 rng(31);
  const auto from_pattern = [&](int pattern) {
    Limbs v{};
    for (int i = 0; i < 4; ++i, pattern /= 5) {
      const std::uint64_t words[] = {0, 1, 0x8000000000000000ULL, ~0ULL, rng()};
      v[i] = words[pattern % 5];
    }
    return v;
  };
  for (int pa = 0; pa < 625; ++pa) {
    Limbs a = from_pattern(pa);
    if (ref_geq(a, m)) a[3] &= 0x3fffffffffffffffULL;  // the first operand is reduced
    for (int pb = 0; pb < 625; ++pb) {
      const Limbs b = from_pattern(pb);  // the second may be any 256-bit value
      ASSERT_EQ(detail::mont_mul_mulx<M>(a, b), detail::mont_mul_portable<M>(a, b)) << pa << " " << pb;
    }
  }
  // a R / R = a: before the final subtraction the result is a or a + m.
  const Limbs r = detail::Consts<M>::r1;
  for (const Limbs& a : {Limbs{}, Limbs{1, 0, 0, 0}, ref_sub(m, {1, 0, 0, 0}), ref_sub(m, {2, 0, 0, 0}),
                         ref_sub(m, {0, 1, 0, 0}), Limbs{0, 0, 0, 0x4000000000000000ULL},
                         Limbs{~0ULL, ~0ULL, ~0ULL, 0x3fffffffffffffffULL}}) {
    EXPECT_EQ(detail::mont_mul_mulx<M>(a, r), a);
    EXPECT_EQ(detail::mont_mul_mulx<M>(r, a), a);
  }
#else
  GTEST_SKIP() << "no assembly product on this target";
#endif
}

TYPED_TEST(FieldTest, RootsOfUnityAndTheCosetGenerator) {
  using F = TypeParam;
  // 5 is a non-residue, so 5^t has order exactly 2^32: 2^31 squarings give -1.
  EXPECT_FALSE(F::multiplicative_generator().is_square());
  F r = F::root_of_unity();
  for (int i = 0; i < F::two_adicity - 1; ++i) r = r.square();
  EXPECT_EQ(r, -F::one());
  EXPECT_EQ(r.square(), F::one());
  // ...and it is 5^((m - 1) / 2^32) itself.
  const Limbs t = ref_sub(F::modulus, {1, 0, 0, 0});
  Limbs t_shifted{};
  for (int i = 0; i < 4; ++i) t_shifted[i] = (t[i] >> 32) | (i < 3 ? t[i + 1] << 32 : 0);
  EXPECT_EQ(F::root_of_unity(), F::from_u64(5).pow(t_shifted));
}

TYPED_TEST(FieldTest, VariableTimePowerAndBatchInversion) {
  using F = TypeParam;
  std::mt19937_64 rng(17);
  const auto values = sample_values<F>(rng);
  for (const std::uint64_t e : {0ULL, 1ULL, 2ULL, 3ULL, 255ULL, 0x8000000000000001ULL, ~0ULL}) {
    const F x = from_limbs<F>(values.back());
    EXPECT_EQ(x.pow_vartime(e), x.pow({e, 0, 0, 0})) << e;
  }
  // Zeros in any position stay zero; the rest are inverted.
  std::vector<F> batch;
  for (const Limbs& v : values) batch.push_back(from_limbs<F>(v));
  batch.push_back(F::zero());
  const std::vector<F> original = batch;
  batch_invert_vartime(std::span<F>(batch));
  for (std::size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(batch[i], original[i].inverse()) << i;
  }
  std::vector<F> empty;
  batch_invert_vartime(std::span<F>(empty));
  std::vector<F> zeros(3);
  batch_invert_vartime(std::span<F>(zeros));
  for (const F& z : zeros) EXPECT_TRUE(z.is_zero());
}

}  // namespace
}  // namespace zuv::pasta
