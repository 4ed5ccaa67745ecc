#pragma once
// What the proof's arguments share. Each argument (permutation.hpp,
// lookup.hpp, vanishing.hpp, multiopen.hpp) holds its prover half, its
// verifier half and its proof slots; prover.cpp and verifier.cpp drive them
// in the transcript's order. These are the types the halves meet on.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "common/rng.hpp"
#include "zk/keygen.hpp"
#include "zk/params.hpp"
#include "zk/proof_layout.hpp"
#include "zk/transcript.hpp"

namespace zuv::zk {

namespace detail {
struct ProverSeam;
}

// A committed polynomial: its values on the rows, coefficients, blinding factor.
struct Poly {
  std::vector<Fp> values;
  std::vector<Fp> coeffs;
  Fp blind;
};

// The challenges, as far as they are drawn.
struct Challenges {
  Fp theta, beta, gamma, y, x;
};

// l_0, l_last and l_active = 1 - l_last - l_blind at one point.
struct Selectors {
  const Fp& l0;
  const Fp& l_last;
  const Fp& l_active;
};

// One proof being written: the key, the transcript and the blinding.
class ProverContext {
 public:
  ProverContext(const Params& params, const ProvingKey& pk, Rng& rng, TranscriptWriter& tw);

  const Params& params;
  const ProvingKey& pk;
  const ConstraintSystem& cs;
  const Domain& dom;
  Rng& rng;
  TranscriptWriter& tw;
  const detail::ProverSeam* seam;  // the test-only prover's (test_hooks.hpp); null in every program
  std::size_t n, u, e, step;       // rows, usable rows, coset size, E / n

  // Random values on rows from .. n - 1.
  void blind_rows(std::vector<Fp>& values, std::size_t from) const;
  // Interpolates, draws its blinding and writes its commitment.
  Poly commit_values(std::vector<Fp> values) const;
};

// One instance's columns on the rows.
struct InstanceRows {
  std::vector<std::vector<Fp>> instance;  // per instance column, n rows
  std::vector<Poly> advice;
  // Query q on `row`; rotations wrap around.
  Fp value(const ProvingKey& pk, const Query& q, std::size_t row) const;
};

// One instance's columns on the extended coset.
struct InstanceCoset {
  std::vector<std::vector<Fp>> advice, instance;
  const Fp& at(const ProvingKey& pk, Column c, std::size_t j) const;
};

// Polynomials to bring to the extended coset: one task per polynomial on
// the pool, each transform on one thread.
class CosetJobs {
 public:
  void from_coeffs(const std::vector<Fp>& coeffs, std::vector<Fp>& out) { coeffs_.emplace_back(&coeffs, &out); }
  void from_rows(const std::vector<Fp>& values, std::vector<Fp>& out) { rows_.emplace_back(&values, &out); }
  void run(const Domain& dom) const;

 private:
  std::vector<std::pair<const std::vector<Fp>*, std::vector<Fp>*>> coeffs_, rows_;
};

// What the verifier's halves read at x: the claimed evaluations, and the
// instance columns evaluated from the public inputs.
class PointView {
 public:
  // `instance_queries`: the queries of instance columns the caller will ask for.
  PointView(const VerifyingKey& vk, const ProofLayout& layout, const std::vector<std::vector<Fp>>& evals,
            std::span<const std::vector<std::vector<Fp>>> public_inputs, const Fp& x,
            std::span<const Query> instance_queries);

  const Fp& eval(OpenedPoly::Kind kind, std::size_t instance, std::size_t index, std::int64_t rotation) const {
    return layout_.at(evals_, layout_.find(kind, instance, index), rotation);
  }
  // Query q of instance m at x omega^rotation.
  Fp query(std::size_t m, const Query& q) const;

 private:
  const ProofLayout& layout_;
  const std::vector<std::vector<Fp>>& evals_;
  std::span<const std::vector<std::vector<Fp>>> public_inputs_;
  std::map<std::int64_t, std::vector<Fp>> lagrange_;  // L_j(x omega^r), shared by the instances
};

// The Horner fold of the constraints into one value with powers of y.
struct Fold {
  const Fp& y;
  Fp acc;
  std::size_t terms = 0;
  void operator()(const Fp& term) {
    acc = acc * y + term;
    ++terms;
  }
};

}  // namespace zuv::zk
