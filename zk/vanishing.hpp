#pragma once
// The vanishing argument: every constraint (gates, then per instance the
// permutation's and the lookups' constraints, folded with powers of y in
// that order) vanishes on the usable rows, so the numerator divides by
// t(X) = X^n - 1. The prover commits to a random polynomial R (which hides
// h in the opening) and to h in d - 1 pieces of n coefficients; the
// verifier computes h(x) from the claimed evaluations as numerator(x) / t(x)
// and opens h' = sum x^(ni) h_i against the pieces' commitments.
#include <cstddef>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "zk/argument.hpp"
#include "zk/ipa.hpp"
#include "zk/lookup.hpp"

namespace zuv::zk::vanishing {

// Proof slots: R, then the pieces of h; the openings r(x) and (computed,
// not written) h(x).
void commitment_slots(ProofLayout& layout, const ConstraintSystem& cs);
void random_opening_slots(ProofLayout& layout);
void quotient_opening_slots(ProofLayout& layout);

// Prover.
struct InstanceWitness {
  InstanceRows rows;
  std::vector<Poly> permutation;
  std::vector<lookup::Witness> lookups;
};
Poly commit_random(const ProverContext& ctx);
// h on its coefficients. Refuses a nonzero coefficient above the degree
// bound (an unsatisfied assignment) unless proving through the seam.
Result<std::vector<Fp>> quotient(const ProverContext& ctx, std::span<const InstanceWitness> instances,
                                 const Challenges& ch);
std::vector<Poly> commit_pieces(const ProverContext& ctx, const std::vector<Fp>& h);
// h'(X) = sum x^(ni) h_i(X), the polynomial the pieces' combination commits to.
Poly combine(const ProverContext& ctx, const std::vector<Poly>& pieces, const Fp& x);

// Verifier: h(x) from the claimed evaluations of M instances.
Fp quotient_at(const VerifyingKey& vk, const PointView& view, std::size_t instances, const Challenges& ch);
// The queries quotient_at reads from instance columns.
std::vector<Query> instance_queries(const VerifyingKey& vk);
// Adds scalar * H' = scalar * sum x^(ni) H_i, the pieces read from the proof.
void add_commitment(Msm& msm, const Fp& scalar, std::span<const VestaPoint> pieces, const Fp& x, std::size_t n);

}  // namespace zuv::zk::vanishing
