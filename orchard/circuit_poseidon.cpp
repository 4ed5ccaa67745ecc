/*
 * Computes the Poseidon permutation of (a, b, 2^65) outside the circuit and lays it out in the
 * circuit one round per row. poseidon_witness produces all 65 states. configure builds one gate
 * for full rounds and one for partial rounds, each tying the next row's state to the current
 * row's. hash copies the two input cells into row 0, writes the witness states and enables the
 * selector matching each round on rows 0..63, so configure must run before hash.
 */
#include "orchard/circuit_poseidon.hpp"

#include <string>

#include "orchard/poseidon_constants.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;

namespace {

using namespace poseidon_detail;

constexpr std::size_t kHalfFull = kFullRounds / 2;

// With 8 full and 56 partial rounds, kHalfFull is 4: rounds 0-3 and 60-63 are full, and rounds
// 4-59 are partial.
bool full_round(std::size_t r) { return r < kHalfFull || r >= kHalfFull + kPartialRounds; }

Fp rc(std::size_t r, std::size_t i) { return Fp::from_limbs_reduced(kRoundConstants[r][i]); }
Fp mds(std::size_t i, std::size_t j) { return Fp::from_limbs_reduced(kMds[i][j]); }

// Two squarings give x^4, and one more multiplication gives x^5.
Fp pow5(const Fp& x) { return x.square().square() * x; }
Expression pow5(const Expression& x) {
  const Expression x2 = x * x;
  return x2 * x2 * x;
}

}  // namespace

PoseidonWitness poseidon_witness(const Fp& a, const Fp& b) {
  PoseidonWitness w;
  PoseidonState s{a, b, pow2(65)};
  w.states[0] = s;
  for (std::size_t r = 0; r < kRounds; ++r) {
    PoseidonState t;
    // Round r adds the round constants, applies the S-box and multiplies by the MDS matrix, so
    // states[r + 1] is the state after round r and states[64] is the output.
    for (std::size_t i = 0; i < kWidth; ++i) t[i] = s[i] + rc(r, i);
    if (full_round(r)) {
      for (auto& x : t) x = pow5(x);
    } else {
      t[0] = pow5(t[0]);
    }
    for (std::size_t i = 0; i < kWidth; ++i) s[i] = mds(i, 0) * t[0] + mds(i, 1) * t[1] + mds(i, 2) * t[2];
    w.states[r + 1] = s;
  }
  return w;
}

PoseidonChip PoseidonChip::configure(zk::ConstraintSystem& cs, const std::array<AdviceColumn, 3>& state,
                                     const std::array<FixedColumn, 3>& round_constants, Lane lane) {
  PoseidonChip c;
  c.s_ = state;
  c.rc_ = round_constants;
  c.lane_ = lane;
  for (const auto& col : state) cs.enable_equality(col);
  // full runs 1 then 0, and the two passes differ only in which elements get the fifth power. Each
  // pass stores its own selector in q_full_ or q_partial_.
  for (int full = 1; full >= 0; --full) {
    std::array<Expression, 3> t;
    for (std::size_t i = 0; i < 3; ++i) {
      t[i] = state[i].cur() + round_constants[i].cur();
      if (full || i == 0) t[i] = pow5(t[i]);
    }
    std::vector<zk::Constraint> out;
    // Each constraint requires s_i on the next row to equal row i of the MDS matrix times the
    // S-boxed sum of this row's state and constants.
    for (std::size_t i = 0; i < 3; ++i)
      out.push_back({"state " + std::to_string(i),
                     state[i].next() - (t[0] * mds(i, 0) + t[1] * mds(i, 1) + t[2] * mds(i, 2))});
    Selector& q = full ? c.q_full_ : c.q_partial_;
    q = cs.selector(full ? "poseidon q_full" : "poseidon q_partial");
    cs.create_gate(full ? "poseidon full round" : "poseidon partial round", q, out);
  }
  return c;
}

Cell PoseidonChip::hash(Layout& layout, const Cell& a, const Cell& b) const {
  return hash(layout, a, b, poseidon_witness(layout.asg().value(a), layout.asg().value(b)));
}

Cell PoseidonChip::hash(Layout& layout, const Cell& a, const Cell& b, const PoseidonWitness& w) const {
  Region r = layout.region("poseidon", lane_, kPoseidonRows);
  copy_with_value(r, a, s_[0], 0, w.states[0][0]);
  copy_with_value(r, b, s_[1], 0, w.states[0][1]);
  const Cell cap = r.assign_advice(s_[2], 0, w.states[0][2]);
  // Pinning the capacity cell to the constant keeps the prover from choosing it.
  r.constrain_constant(cap, pow2(65));
  Cell out;
  for (std::size_t row = 1; row < kPoseidonRows; ++row)
    for (std::size_t i = 0; i < 3; ++i) {
      const Cell c = r.assign_advice(s_[i], row, w.states[row][i]);
      if (row + 1 == kPoseidonRows && i == 0) out = c;
    }
  for (std::size_t round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < 3; ++i) r.assign_fixed(rc_[i], round, rc(round, i));
    // Row 64 gets no selector: it is only the next row of round 63's gate.
    r.enable_selector(full_round(round) ? q_full_ : q_partial_, round);
  }
  return out;
}

}  // namespace zuv::orchard::circuit
