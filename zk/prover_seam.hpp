#pragma once
// The one place where the test-only prover (zk/testing.hpp, built into the
// test-only library zuv_zk_testing) changes what the prover does. A proof
// made for real passes no seam: the prover then refuses every unsatisfied
// assignment, and none of these hooks runs. The hooks are called between
// the prover's loops, never inside them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "common/rng.hpp"
#include "zk/assignment.hpp"
#include "zk/domain.hpp"
#include "zk/keygen.hpp"
#include "zk/params.hpp"

namespace zuv::zk::detail {

struct ProverSeam {
  virtual ~ProverSeam() = default;
  // A lookup's compressed inputs, sorted, before A' and S' are built from
  // them and the sorted table; may replace inputs missing from the table.
  virtual void sorted_lookup_inputs(std::vector<Fp>& inputs, std::span<const Fp> table) const = 0;
  // A permutation product on rows 0 .. u (chunk `chunk`) before its
  // blinding; row u carries into the next chunk's row 0.
  virtual void permutation_product(std::vector<Fp>& z, std::size_t chunk) const = 0;
  // A lookup product on rows 0 .. u before its blinding.
  virtual void lookup_product(std::vector<Fp>& z) const = 0;
  // Each per-instance polynomial on all n rows, blinding included, as it is
  // committed, in the transcript's order (advice, each lookup's A' and S',
  // the permutation and lookup products); the products that follow are
  // computed from what is left here.
  virtual void committing(std::vector<Fp>& values) const { (void)values; }
  // The constraints of every instance folded with y, on the extended coset,
  // before the division by t(X) = X^n - 1 that gives the quotient.
  virtual void combined_constraints(const Domain& dom, std::vector<Fp>& values) const {
    (void)dom;
    (void)values;
  }
};

// Proves without the refusals: the assignments' structure and satisfaction
// are not checked, nor the quotient's degree, and a lookup input missing
// from its table is proven anyway.
Result<std::vector<std::uint8_t>> prove_through_seam(const Params& params, const ProvingKey& pk,
                                                     std::span<const Assignment> instances, Rng& rng,
                                                     std::size_t length, const ProverSeam& seam);

}  // namespace zuv::zk::detail
