#pragma once
// The two Pasta prime fields: Fp (the Pallas base field, Vesta's scalars) and
// Fq (the Pallas scalar field, Vesta's base field). Elements are kept in
// Montgomery form in four 64-bit limbs.
//
// Constant time: add, sub, neg, mul, square, inverse, pow with a public
// exponent, is_square, ==, from_bytes, encode, from_wide. Variable time, for
// public data only, and named so at every call: sqrt_vartime, pow_vartime,
// inverse_vartime, batch_invert_vartime (and the ordering <=>).
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>

#include "pasta/field_arith.hpp"

namespace zuv::pasta {

struct FpModulus {
  // 0x40000000000000000000000000000000224698fc094cf91b992d30ed00000001
  static constexpr Limbs value = {0x992d30ed00000001ULL, 0x224698fc094cf91bULL, 0ULL, 0x4000000000000000ULL};
};
struct FqModulus {
  // 0x40000000000000000000000000000000224698fc0994a8dd8c46eb2100000001
  static constexpr Limbs value = {0x8c46eb2100000001ULL, 0x224698fc0994a8ddULL, 0ULL, 0x4000000000000000ULL};
};

template <class M>
class PrimeField {
 public:
  using Bytes = std::array<std::uint8_t, 32>;
  static constexpr Limbs modulus = M::value;

  constexpr PrimeField() = default;  // zero

  static PrimeField zero() { return PrimeField(); }
  static PrimeField one();
  static PrimeField from_u64(std::uint64_t v);
  // Signed integer taken modulo the field's order.
  static PrimeField from_i64(std::int64_t v);
  // Canonical little-endian encoding; nothing for a value >= the modulus.
  static std::optional<PrimeField> from_bytes(std::span<const std::uint8_t, 32> bytes);
  // A 64-byte little-endian integer reduced modulo the field's order.
  static PrimeField from_wide(std::span<const std::uint8_t, 64> bytes);
  // A 32-byte little-endian integer reduced modulo the field's order.
  static PrimeField from_bytes_reduced(std::span<const std::uint8_t, 32> bytes);
  // Integer value (< 2^256) reduced modulo the field's order.
  static PrimeField from_limbs_reduced(const Limbs& value);

  [[nodiscard]] Bytes to_bytes() const;
  // The canonical integer value.
  [[nodiscard]] Limbs to_limbs() const;

  // Inline: these are the inner loops of everything above them.
  ZUV_PASTA_INLINE PrimeField operator+(const PrimeField& o) const { return from_mont(detail::add_mod<M>(m_, o.m_)); }
  ZUV_PASTA_INLINE PrimeField operator-(const PrimeField& o) const { return from_mont(detail::sub_mod<M>(m_, o.m_)); }
  ZUV_PASTA_INLINE PrimeField operator*(const PrimeField& o) const { return from_mont(detail::mont_mul<M>(m_, o.m_)); }
  ZUV_PASTA_INLINE PrimeField operator-() const { return from_mont(detail::sub_mod<M>(Limbs{}, m_)); }
  ZUV_PASTA_INLINE PrimeField& operator+=(const PrimeField& o) { return *this = *this + o; }
  ZUV_PASTA_INLINE PrimeField& operator-=(const PrimeField& o) { return *this = *this - o; }
  ZUV_PASTA_INLINE PrimeField& operator*=(const PrimeField& o) { return *this = *this * o; }

  [[nodiscard]] ZUV_PASTA_INLINE PrimeField square() const { return from_mont(detail::mont_mul<M>(m_, m_)); }
  [[nodiscard]] ZUV_PASTA_INLINE PrimeField dbl() const { return *this + *this; }
  // Multiplicative inverse; zero maps to zero.
  [[nodiscard]] PrimeField inverse() const;
  // The same by a binary GCD whose steps depend on the value: several
  // times faster, for public data.
  [[nodiscard]] PrimeField inverse_vartime() const;
  // this^e for an exponent given as a little-endian integer.
  [[nodiscard]] PrimeField pow(const Limbs& e) const;
  // this^e by square-and-multiply over the bits of a public exponent.
  [[nodiscard]] PrimeField pow_vartime(std::uint64_t e) const;
  // A square root (either one), or nothing for a non-square. The work
  // depends on the value (table searches, early refusal).
  [[nodiscard]] std::optional<PrimeField> sqrt_vartime() const;
  [[nodiscard]] bool is_square() const;

  [[nodiscard]] bool is_zero() const { return (m_[0] | m_[1] | m_[2] | m_[3]) == 0; }
  // Low bit of the canonical value (the "sign" used by point encodings).
  [[nodiscard]] bool is_odd() const;

  // m - 1 = 2^two_adicity * t with t odd, for both Pasta fields.
  static constexpr int two_adicity = 32;
  // 5, a non-residue; its powers give the roots of unity and coset shifts.
  static PrimeField multiplicative_generator() { return from_u64(5); }
  // 5^t: a generator of the subgroup of order 2^32.
  static PrimeField root_of_unity();

  bool operator==(const PrimeField& o) const {
    return ((m_[0] ^ o.m_[0]) | (m_[1] ^ o.m_[1]) | (m_[2] ^ o.m_[2]) | (m_[3] ^ o.m_[3])) == 0;
  }
  // Ordered by canonical integer value; variable time (stops at the first
  // differing limb).
  std::strong_ordering operator<=>(const PrimeField& o) const;

  // Raw Montgomery limbs, for code that needs to select without branching.
  const Limbs& mont() const { return m_; }
  static PrimeField from_mont(const Limbs& m) {
    PrimeField f;
    f.m_ = m;
    return f;
  }
  // a if flag is false, b if true, without a branch.
  ZUV_PASTA_INLINE static PrimeField select(const PrimeField& a, const PrimeField& b, bool flag) {
    const std::uint64_t mask = detail::value_barrier(0 - static_cast<std::uint64_t>(flag));
    Limbs r;
    for (int i = 0; i < 4; ++i) r[i] = (a.m_[i] & ~mask) | (b.m_[i] & mask);
    return from_mont(r);
  }

 private:
  Limbs m_{};  // Montgomery form: value * 2^256 mod modulus
};

using Fp = PrimeField<FpModulus>;
using Fq = PrimeField<FqModulus>;

extern template class PrimeField<FpModulus>;
extern template class PrimeField<FqModulus>;

// Replaces every nonzero element by its inverse with one inversion and three
// multiplications per element (Montgomery's trick); zeros stay zero. Variable
// time (which elements are zero, and the inversion): public data only.
template <class F>
void batch_invert_vartime(std::span<F> values);
extern template void batch_invert_vartime<Fp>(std::span<Fp>);
extern template void batch_invert_vartime<Fq>(std::span<Fq>);

}  // namespace zuv::pasta
