#pragma once
// The Poseidon permutation (width 3, x^5, 8 full and 56 partial rounds) and
// the two-input hash of the nullifier, one round per row on three advice
// columns, with the round constants of row r (round r) in three fixed columns.
//
//   row r (0..63)   s_0 s_1 s_2: the state before round r
//   row 64          the state after the last round; the hash is s_0
//
// A full round maps s to M (s + c)^5 (every element to the fifth power), a
// partial round raises the first element only. Row 0 holds the two inputs
// (copies) and the capacity element 2^65 (a constant). 65 rows.
#include <array>

#include "orchard/circuit_layout.hpp"
#include "orchard/poseidon.hpp"
#include "zk/constraint_system.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;

inline constexpr std::size_t kPoseidonRows = 65;

struct PoseidonWitness {
  std::array<PoseidonState, kPoseidonRows> states{};
};
PoseidonWitness poseidon_witness(const Fp& a, const Fp& b);

class PoseidonChip {
 public:
  static PoseidonChip configure(zk::ConstraintSystem& cs, const std::array<AdviceColumn, 3>& state,
                                const std::array<FixedColumn, 3>& round_constants, Lane lane);
  // Poseidon(a, b) of the two cells' values.
  Cell hash(Layout& layout, const Cell& a, const Cell& b) const;
  Cell hash(Layout& layout, const Cell& a, const Cell& b, const PoseidonWitness& w) const;

 private:
  std::array<AdviceColumn, 3> s_;
  std::array<FixedColumn, 3> rc_;
  Lane lane_ = Lane::right;
  Selector q_full_, q_partial_;
};

}  // namespace zuv::orchard::circuit
