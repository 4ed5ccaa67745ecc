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
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "common/rng.hpp"
#include "zk/assignment.hpp"
#include "zk/keygen.hpp"
#include "zk/params.hpp"

namespace zuv::zk::testing {

struct Cheats {
  bool zero_permutation_tail = false;
  bool zero_lookup_tail = false;
};

Result<std::vector<std::uint8_t>> create_proof_unchecked(const Params& params, const ProvingKey& pk,
                                                         std::span<const Assignment> instances, Rng& rng,
                                                         std::size_t length, Cheats cheats = {});

}  // namespace zuv::zk::testing
