#pragma once
// The multipoint opening: every opened polynomial at its point set in one
// inner-product opening. Per point set s, q_s folds that set's polynomials
// with x1 (in layout order); the prover commits to
//   f = sum x2^s (q_s - interpolation of q_s) / prod (X - x w^r),
// draws x3, writes each q_s(x3), draws x4 and opens f + sum x4^(s+1) q_s at
// x3. The verifier computes f(x3) from the q_s(x3) and the claimed
// evaluations, and checks the opening with one multi-scalar multiplication.
#include <cstddef>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "zk/argument.hpp"
#include "zk/ipa.hpp"

namespace zuv::zk::multiopen {

// Proof slots: F, one q_s(x3) per point set, then the inner-product opening.
void slots(ProofLayout& layout, unsigned k);

// Prover: one per polynomial of the layout, in its order.
struct Opened {
  std::span<const Fp> coeffs;
  Fp blind;
};
// Writes the evaluations at x in the layout's order (the quotient's is not written).
void write_evaluations(const ProverContext& ctx, const ProofLayout& layout, std::span<const Opened> polys,
                       const Fp& x);
// False when x3 lands on an opening point: the caller starts again.
bool open(const ProverContext& ctx, const ProofLayout& layout, std::span<const Opened> polys, const Fp& x);

// Verifier: the evaluations at x in the layout's order (the quotient's left empty).
Result<std::vector<std::vector<Fp>>> read_evaluations(TranscriptReader& tr, const ProofLayout& layout);
// Checks the opening of every polynomial of the layout; `points` are the
// proof's points in order.
Result<void> verify(const Params& params, const VerifyingKey& vk, TranscriptReader& tr, const ProofLayout& layout,
                    const std::vector<std::vector<Fp>>& evals, std::span<const VestaPoint> points, const Fp& x);
// The same up to the final check: the combination that is the identity
// exactly when the opening holds, for a caller that checks many at once.
Result<Msm> verify_deferred(const Params& params, const VerifyingKey& vk, TranscriptReader& tr,
                            const ProofLayout& layout, const std::vector<std::vector<Fp>>& evals,
                            std::span<const VestaPoint> points, const Fp& x);
// The error of an opening whose combination is not the identity.
Error opening_refused();

}  // namespace zuv::zk::multiopen
