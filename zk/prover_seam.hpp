#pragma once
// The one place where the test-only prover (zk/testing.hpp, built into the
// test-only library zuv_zk_testing) changes what the prover does. Only that
// library can set a seam (test_hooks.hpp): a proof made in any program
// passes none, so the prover refuses every unsatisfied assignment and none
// of these hooks runs. The hooks are called between the prover's loops,
// never inside them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "common/rng.hpp"
#include "zk/argument.hpp"
#include "zk/assignment.hpp"
#include "zk/domain.hpp"
#include "zk/keygen.hpp"
#include "zk/multiopen.hpp"
#include "zk/params.hpp"
#include "zk/proof_layout.hpp"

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
  // Every polynomial of the layout (the quotient combined at x), in its
  // order, just before their evaluations at x are written and they are
  // opened; may replace any of them. The challenges up to x are drawn, and
  // the transcript may be saved and rewound here to write other endings.
  virtual void opening(const ProverContext& ctx, const ProofLayout& layout, const Challenges& ch,
                       std::vector<multiopen::Opened>& polys) const {
    (void)ctx;
    (void)layout;
    (void)ch;
    (void)polys;
  }
};

}  // namespace zuv::zk::detail
