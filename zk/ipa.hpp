#pragma once
// The inner-product-argument polynomial commitment over Vesta.
//
// A polynomial of degree < n = 2^k (k <= Params::max_k) with coefficients a
// is committed as <a, G> + [r]W with a random blinding factor r. An opening
// proves that the committed polynomial takes a value v at a point x:
//   - the prover commits to a random s(X) with s(x) = 0 (S), draws xi and z,
//     and opens p'(X) = p(X) - v + xi s(X), which has a root at x;
//   - k rounds halve p', the generators and b = (1, x, x^2, ...), each
//     sending L_j, R_j and drawing u_j;
//   - the prover ends with c (the last coefficient) and f (the combined
//     blinding).
// The verifier rebuilds G'_0 = <s, G> from the u_j and checks everything
// with one MSM of size about 2^k. The proof is S, (L_j, R_j) for each round,
// c, f: 2k + 1 points and 2 scalars.
//
// Challenges that would make the check meaningless are refused by the
// verifier (z = 0, a u_j = 0, b folded to 0); the prover then draws new
// blinding and writes that opening again. Each has probability about 2^-254.
//
// `Msm` is a linear combination of points left unevaluated, so callers can
// fold this check together with their own into one multi-scalar multiplication.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "common/rng.hpp"
#include "pasta/fields.hpp"
#include "pasta/pallas.hpp"
#include "zk/params.hpp"
#include "zk/transcript.hpp"

namespace zuv::zk {

// A uniformly random scalar: 64 random bytes reduced mod p.
Fp random_scalar(Rng& rng);

// sum of scalar * point over: the generators G_0 .. G_{2^k - 1} (dense), U,
// W, and any other points added.
class Msm {
 public:
  Msm(const Params& params, int k);

  int k() const { return k_; }
  const Params& params() const { return *params_; }
  void add_point(const Fp& scalar, const VestaPoint& p);
  void add_g(std::size_t i, const Fp& scalar) { g_[i] += scalar; }
  void add_u(const Fp& scalar) { u_ += scalar; }
  void add_w(const Fp& scalar) { w_ += scalar; }
  // this += other (same parameters and k).
  void add_msm(const Msm& other);
  // Multiplies every term by s.
  void scale(const Fp& s);

  VestaPoint evaluate() const;
  bool is_identity() const { return evaluate().is_identity(); }

 private:
  const Params* params_;
  int k_;
  std::vector<Fp> g_;
  Fp u_, w_;
  std::vector<Fp> scalars_;
  std::vector<VestaPoint> points_;
};

// <coeffs, G> + [blind]W; coeffs.size() <= 2^Params::max_k. The blinding
// term is computed in constant time.
VestaPoint ipa_commit(const Params& params, std::span<const Fp> coeffs, const Fp& blind);

// Writes an opening of the polynomial `p` (exactly 2^k coefficients, the one
// committed with `blind`) at x to the transcript. The value p(x) is not
// written: the verifier knows or computes it.
void ipa_open(const Params& params, TranscriptWriter& transcript, Rng& rng, std::span<const Fp> p, const Fp& blind,
              const Fp& x);

namespace detail {
// What the test-only opener of zk/testing.hpp changes in an opening, for
// tests that show each change refused (zk/tests/ipa_test.cpp): the value
// claimed in place of p(x), a multiple of U added to S, and a z of its own
// in place of the transcript's; and where it records each masking
// polynomial s(X) drawn. Only the test-only library can set one
// (test_hooks.hpp): an opening in any program passes none.
struct OpeningSeam {
  Fp claimed_offset;    // p(X) is opened as if p(x) + claimed_offset
  Fp s_u;               // S + [s_u]U is written
  std::optional<Fp> z;  // the prover's z, when set
  std::vector<std::vector<Fp>>* masks = nullptr;  // each s(X), as committed in S
};
}  // namespace detail

// Reads an opening at x of the commitment `commitment` (any pending sum of
// points) with claimed value v. On success returns the combination that is
// the identity exactly when the opening is valid; errors are malformed
// proofs and refused challenges. The commitment is taken by value: a caller
// done with its sum moves it in rather than copying the 2^k scalars.
Result<Msm> ipa_verify_deferred(const Params& params, TranscriptReader& transcript, Msm commitment, const Fp& x,
                                const Fp& v);

// The same with the check done: an error unless the opening is valid.
Result<void> ipa_verify(const Params& params, TranscriptReader& transcript, int k, const VestaPoint& commitment,
                        const Fp& x, const Fp& v);

}  // namespace zuv::zk
