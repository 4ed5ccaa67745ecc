#pragma once
// Test-only proving: the same prover without its refusals, so that tests can
// hand the verifier proofs of assignments that do not satisfy the circuit and
// see them refused. Never link this into a program that proves for real:
// it is built into the test-only library zuv_zk_testing (zk/testing/),
// which reaches the prover through zk/prover_seam.hpp.
//
// The cheats model what a dishonest prover would try on top:
//   zero_permutation_tail: the permutation product is set to 0 from row 1
//     on (the relaxation Z(w^u) in {0, 1} tempts one to hide a broken copy);
//   zero_lookup_tail: the same for each lookup product; a lookup input missing
//     from the table is then replaced in A' by a table value, so that only the
//     product could tell.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/rng.hpp"
#include "zk/assignment.hpp"
#include "zk/ipa.hpp"
#include "zk/keygen.hpp"
#include "zk/multiopen.hpp"
#include "zk/params.hpp"
#include "zk/proof_layout.hpp"
#include "zk/verifier.hpp"

namespace zuv::zk::detail {
struct ProverSeam;
}

namespace zuv::zk::testing {

// The prover and the inner-product opener of the production library with a
// seam set (prover_seam.hpp, ipa.hpp's OpeningSeam), for as long as the call
// runs. The prover through a seam skips the refusals: the assignments'
// structure and satisfaction are not checked, nor the quotient's degree, and
// a lookup input missing from its table is proven anyway.
Result<std::vector<std::uint8_t>> prove_through_seam(const Params& params, const ProvingKey& pk,
                                                     std::span<const Assignment> instances, Rng& rng,
                                                     std::size_t length, const detail::ProverSeam& seam);
void ipa_open_through_seam(const Params& params, TranscriptWriter& transcript, Rng& rng, std::span<const Fp> p,
                           const Fp& blind, const Fp& x, const detail::OpeningSeam& seam);

struct Cheats {
  bool zero_permutation_tail = false;
  bool zero_lookup_tail = false;
};

Result<std::vector<std::uint8_t>> create_proof_unchecked(const Params& params, const ProvingKey& pk,
                                                         std::span<const Assignment> instances, Rng& rng,
                                                         std::size_t length, Cheats cheats = {});

// An honest proof, and each per-instance polynomial on all n rows, blinding
// included, as the prover committed it: committed[i] is the polynomial of
// the proof's point i (OpenedPoly::commitment of proof_layout): per instance
// the advice columns, then each lookup's A' and S', then the permutation and
// lookup products. With them the two masking polynomials, on their
// coefficients: the vanishing argument's random r(X) and the opening's
// s(X). For tests of what the blinding rows and the masks hold.
struct RecordedProof {
  std::vector<std::uint8_t> proof;
  std::vector<std::vector<Fp>> committed;
  std::vector<Fp> random, mask;
};
Result<RecordedProof> prove_recording_columns(const Params& params, const ProvingKey& pk,
                                              std::span<const Assignment> instances, Rng& rng, std::size_t length);

// Every element the transcripts of this thread absorb and every challenge
// they draw, in order, while the recording lives (prover and verifier alike).
struct TranscriptEvent {
  enum class Kind : std::uint8_t { point, scalar, challenge };
  Kind kind;
  std::array<std::uint8_t, 32> bytes;  // the element as absorbed, or the challenge's canonical bytes
};
class TranscriptRecording {
 public:
  TranscriptRecording();
  ~TranscriptRecording();
  TranscriptRecording(const TranscriptRecording&) = delete;
  TranscriptRecording& operator=(const TranscriptRecording&) = delete;
  const std::vector<TranscriptEvent>& events() const;
  std::vector<Fp> challenges() const;

 private:
  struct Tap;
  std::unique_ptr<Tap> tap_;
};

// While it lives, the transcripts of this thread hand their callers
// `change(c)` in place of challenge number `index` (from 0, over all of the
// thread's transcripts) and every other challenge as drawn; what they hash
// stays the same. A verifier that uses all of each challenge refuses an
// honest proof whose challenge was changed in any byte.
class ChangedChallenge {
 public:
  ChangedChallenge(std::size_t index, std::function<Fp(const Fp&)> change);
  ~ChangedChallenge();
  ChangedChallenge(const ChangedChallenge&) = delete;
  ChangedChallenge& operator=(const ChangedChallenge&) = delete;

 private:
  struct Tap;
  std::unique_ptr<Tap> tap_;
};

// A dishonest prover of the argument (one instance): each cheat breaks one
// equation of the permutation, lookup or vanishing argument and keeps every
// other, and commits the quotient of what the constraints leave divisible by
// t(X) = X^n - 1, so that the only residual is the one it aims at. Some need
// a false witness (see each); the lookup cheats act on lookup 0.
enum class ArgumentCheat : std::uint8_t {
  none,
  // A broken copy: Z = 0 on every row of every chunk (l_0 (1 - Z_0)).
  permutation_all_zero,
  // A broken copy: the last chunk rescaled to end at 1 (its chaining).
  permutation_unchained,
  // A broken copy, the products honest: the last ends off {0, 1} (l_last).
  permutation_unclosed,
  // Z_0 off by one on a middle row (the product step of chunk 0).
  permutation_step,
  // The same on the last chunk.
  permutation_last_step,
  // An input missing from the table, A' and S' without it (a stand-in from
  // the table), Z rescaled to end at 1, so not starting at 1 (l_0 (1 - Z)).
  lookup_not_starting_at_one,
  // The same with Z from 1: it ends off {0, 1} (l_last (Z^2 - Z)).
  lookup_unclosed,
  // Z off by one on a middle row (the product step).
  lookup_step,
  // Two rows of A' exchanged: a run split ((A' - S')(A' - A'_prev)).
  lookup_run_split,
  // An input missing from the table, its run moved to row 0 of A' with a
  // leftover table value beside it in S', and the blinding row before row 0
  // chosen equal to it, so only l_0 (A' - S') sees it.
  lookup_first_row,
  // An honest witness, the quotient committed plus one (the vanishing argument).
  quotient_plus_one,
};

// The residual of each equation of the argument at the evaluation point x:
// what the equation leaves over the rows, sum_j e(w^j) L_j(x), zero when it
// holds on every row. For the vanishing argument, h(x) t(x) minus the part of
// the constraints t divides; the verifier's check at x holds exactly when the
// residuals of the equations, folded with y, equal that one.
struct Residual {
  std::string name;  // "permutation: l_0 (1 - Z_0)", "lookup range: product step", "gate mul: product", "vanishing"
  Fp value;
};
struct ViewedProof {
  std::vector<std::uint8_t> proof;
  std::vector<Residual> residuals;
  // The names of the non-zero residuals.
  std::vector<std::string> failing() const;
};
Result<ViewedProof> prove_with_argument_view(const Params& params, const ProvingKey& pk, const Assignment& instance,
                                             Rng& rng, std::size_t length, ArgumentCheat cheat);

// verify_proofs with the weights from `weight`, called once per proof in
// order up to the first proof refused before its final check: for tests
// that show what the secret weights are for (with every weight one, two
// proofs whose final checks fail by opposite amounts pass together). The
// answer is verify_proofs' for those weights. No program may choose its
// weights, so this lives here only.
std::expected<void, BatchFailure> verify_proofs_with_weights(const Params& params, const VerifyingKey& vk,
                                                             std::span<const BatchEntry> batch,
                                                             const std::function<Fp()>& weight);

// "advice", "fixed", "random r", "sigma", "permutation product", "lookup
// product", "lookup A'", "lookup S'" or "quotient".
std::string kind_name(OpenedPoly::Kind kind);

// One claimed evaluation of a proof: polynomial `poly` of proof_layout's
// polys at x omega^rotation. The quotient's (its only one, at x) is the
// value the verifier computes from the others.
struct ClaimedQuery {
  std::size_t poly = 0;
  std::int64_t rotation = 0;
  bool operator==(const ClaimedQuery&) const = default;
};
// Every query of the layout, in its order: each polynomial at each of its
// rotations, the quotient included.
std::vector<ClaimedQuery> claimed_queries(const ProofLayout& layout);

// `coeffs` plus delta times the polynomial that is 1 at x omega^rotation and
// 0 at x omega^r for every other r of `rotations`: the same evaluations at
// those points but one, moved by delta.
std::vector<Fp> moved_at(const Domain& dom, std::span<const Fp> coeffs, const Fp& x,
                         std::span<const std::int64_t> rotations, std::int64_t rotation, const Fp& delta);

// Writes the evaluations at x of `polys` as the prover does, in the
// layout's order (the quotient's left out), but with the one of `wrong`
// moved by delta.
void write_claims(const ProverContext& ctx, const ProofLayout& layout, std::span<const multiopen::Opened> polys,
                  const Fp& x, const ClaimedQuery& wrong, const Fp& delta);

// A dishonest prover of an honest witness that claims a wrong value for one
// query and keeps everything else consistent: the later challenges are drawn
// from the changed transcript, and the quotient is committed as h + kappa
// with kappa in {0, 1} chosen so that the verifier's h(x), computed from
// the claimed values, is the committed one's (for the quotient's own query
// the claims are honest and kappa is 1). Each query gets two proofs, one for
// each way an opening could let the value through:
//   - as_moved opens every polynomial as if the queried one were moved_at,
//     which differs from the committed one at that point alone: the
//     multipoint opening is then the honest one of those polynomials, and
//     only their binding to the commitments can refuse it;
//   - as_committed opens the committed polynomials and writes the wrong
//     value alone (write_claims): only the value's place in its point set's
//     interpolation can refuse it.
// One entry per query of `queries`, in order; a wrong value is found by
// solving for it (proving again with fresh blinding when the equation has
// no root).
struct WrongClaim {
  ClaimedQuery query;
  Fp claimed, honest;  // the value claimed and the committed polynomial's (the quotient's: as computed)
  std::vector<std::uint8_t> as_moved, as_committed;
};
Result<std::vector<WrongClaim>> prove_claims_wrong(const Params& params, const ProvingKey& pk,
                                                   std::span<const Assignment> instances, Rng& rng,
                                                   std::size_t length, std::span<const ClaimedQuery> queries);

}  // namespace zuv::zk::testing
