#pragma once
// Keys of a circuit: what the verifier needs (the circuit after selector
// combining, commitments to its fixed and permutation polynomials, and a
// digest of all of it) and what the prover needs on top (the polynomials
// themselves, in every form the prover reads them).
//
// Keygen takes the constraint system and one assignment of it: the fixed
// columns, the enabled selectors and the copy constraints come from the
// assignment; its advice values do not matter. Every assignment proven
// later with the key must have the same fixed columns, selectors and copies.
//
// Fixed and permutation commitments are unblinded: they are public. The
// selectors l_0, l_last and l_blind are never committed; the verifier
// evaluates them at x itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/error.hpp"
#include "pasta/pallas.hpp"
#include "zk/assignment.hpp"
#include "zk/constraint_system.hpp"
#include "zk/domain.hpp"
#include "zk/evaluator.hpp"
#include "zk/params.hpp"

namespace zuv::zk {

using pasta::VestaAffine;

// delta = 5^(2^32): the permutation argument labels cell (column i, row j)
// with delta^i omega^j; the delta^i are distinct cosets of the 2^32-th roots.
Fp permutation_delta();

struct VerifyingKey {
  unsigned k = 0;
  ConstraintSystem cs;  // after selector combining: no selectors left
  std::vector<VestaAffine> fixed_commitments;        // one per fixed column of cs
  std::vector<VestaAffine> permutation_commitments;  // one per equality column, in order
  // BLAKE2b-512 of a canonical serialisation of k, the columns, every gate
  // and lookup expression, the equality columns and the commitments.
  std::array<std::uint8_t, 64> digest{};
  std::shared_ptr<const Domain> domain;
  // The gates and lookup inputs compiled once (the prover's program), which
  // the verifier runs at x for each instance. Null: the verifier compiles them.
  std::shared_ptr<const Evaluator> evaluator;

  // The digest reduced mod p, as the transcript absorbs it.
  Fp digest_scalar() const;
  std::size_t n() const { return std::size_t{1} << k; }
  std::size_t usable_rows() const { return ConstraintSystem::usable_rows(k); }
};

struct ProvingKey {
  VerifyingKey vk;
  std::size_t circuit_fixed = 0;  // fixed columns of the circuit before combining
  // Per fixed column of vk.cs and per equality column: values on the rows,
  // coefficients, values on the extended coset.
  std::vector<std::vector<Fp>> fixed_values, fixed_coeffs, fixed_cosets;
  std::vector<std::vector<Fp>> sigma_values, sigma_coeffs, sigma_cosets;
  // On the extended coset: l_0, l_last, 1 - l_last - l_blind, and X itself.
  std::vector<Fp> l0, l_last, l_active, x;
  // BLAKE2b-256 of the assignment's fixed columns, selectors and copies.
  std::array<std::uint8_t, 32> structure{};
  // The gates and lookup inputs compiled for the extended coset.
  std::shared_ptr<const Evaluator> evaluator;
  // Per lookup whose table is one column: that column's usable rows sorted
  // (lookup.hpp), so that no proof sorts it again; empty for the others.
  std::vector<std::vector<Fp>> lookup_sorted_tables;
};

// Builds both keys. Refuses a circuit that breaks the rules of
// ConstraintSystem::validate, k above what the parameters commit to, and a
// misused assignment.
Result<ProvingKey> keygen(const Params& params, const ConstraintSystem& cs, const Assignment& asg);

// The digest keygen gives vk (from every field but the digest itself).
std::array<std::uint8_t, 64> verifying_key_digest(const VerifyingKey& vk);

// What must match between keygen's assignment and every proven one.
std::array<std::uint8_t, 32> structure_digest(const Assignment& asg);

// The permutation of the copy constraints, as cycles over the equality
// columns (index in ConstraintSystem::equality()) and rows: mapping[c][r] is
// the next cell of (c, r)'s cycle.
struct PermutationCycles {
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> mapping;
};
Result<PermutationCycles> build_cycles(const ConstraintSystem& cs, const Assignment& asg);

}  // namespace zuv::zk
