/*
 * Shared helpers for the circuit chips: lane cursors that place regions in order, a copy that also
 * assigns a value, the t_p and t_q offsets, and bit reads and sums on 256-bit little-endian words.
 */
#include "orchard/circuit_layout.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Limbs;

namespace {
__extension__ typedef unsigned __int128 u128;
}  // namespace

// The region starts at the lane's current cursor, which then moves by `rows`, so regions on one
// lane follow each other in call order.
Region Layout::region(std::string name, Lane lane, std::size_t rows) {
  auto& next = next_[static_cast<std::size_t>(lane)];
  Region r = asg_->region(std::move(name), next);
  next += rows;
  return r;
}

Cell copy_with_value(Region& r, const Cell& from, AdviceColumn col, std::size_t offset, const Fp& value) {
  const Cell c = r.assign_advice(col, offset, value);
  r.constrain_equal(from, c);
  return c;
}

Fp pow2(unsigned n) {
  Limbs l{};
  // n must be below 256 so that n / 64 indexes one of the four words.
  l[n / 64] = std::uint64_t{1} << (n % 64);
  return Fp::from_limbs_reduced(l);
}

const Limbs& t_p_limbs() {
  static const Limbs t = {0x992d30ed00000001ULL, 0x224698fc094cf91bULL, 0, 0};
  return t;
}

const Limbs& t_q_limbs() {
  static const Limbs t = {0x8c46eb2100000001ULL, 0x224698fc0994a8ddULL, 0, 0};
  return t;
}

Fp t_p() { return Fp::from_limbs_reduced(t_p_limbs()); }
Fp t_q() { return Fp::from_limbs_reduced(t_q_limbs()); }

// Bits at 256 or above read as zero, so `bits` and `bits_fp` may run past the top.
bool bit(const Limbs& v, unsigned i) { return i < 256 && ((v[i / 64] >> (i % 64)) & 1) != 0; }

std::uint64_t bits(const Limbs& v, unsigned from, unsigned count) {
  std::uint64_t out = 0;
  for (unsigned i = 0; i < count; ++i)
    if (bit(v, from + i)) out |= std::uint64_t{1} << i;
  return out;
}

Fp bits_fp(const Limbs& v, unsigned from, unsigned count) {
  Limbs out{};
  for (unsigned i = 0; i < count; ++i)
    if (bit(v, from + i)) out[i / 64] |= std::uint64_t{1} << (i % 64);
  return Fp::from_limbs_reduced(out);
}

Limbs add256(const Limbs& a, const Limbs& b) {
  Limbs r{};
  u128 carry = 0;
  for (int i = 0; i < 4; ++i) {
    // Each sum is below 2^129, so the 128-bit value holds it and the carry is 0 or 1.
    const u128 s = static_cast<u128>(a[i]) + b[i] + carry;
    r[i] = static_cast<std::uint64_t>(s);
    carry = s >> 64;
  }
  return r;
}

Limbs from_u64(std::uint64_t v) { return {v, 0, 0, 0}; }

// f < p < 2^255, so f + p stays below 2^256 and no carry is lost.
Limbs plus_p(const Fp& f) { return add256(f.to_limbs(), Fp::modulus); }

}  // namespace zuv::orchard::circuit
