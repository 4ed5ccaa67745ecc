#pragma once
// The prover: one proof that each of M assignments of one circuit satisfies
// it, sharing challenges, quotient, multipoint opening and inner-product
// argument between the instances. The layout of the proof is in
// proof_layout.hpp; the verifier in verifier.hpp.
//
// It refuses an assignment that is misused or does not match the key's
// fixed columns, selectors and copies, and one that does not satisfy the
// circuit: in debug builds by running the checker first, in every build when
// the quotient has a nonzero coefficient above its degree bound, or a lookup
// input is missing from its table. zk/testing.hpp (in the test-only library
// zuv_zk_testing) has an entry point that proves anyway, for soundness tests
// of the verifier.
//
// The proof is written by one argument after another (permutation.hpp,
// lookup.hpp, vanishing.hpp, multiopen.hpp), in proof_layout.hpp's order.
//
// All blinding comes from `rng`, drawn in a fixed order: one seed gives the
// same bytes whatever the number of threads.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "common/rng.hpp"
#include "zk/assignment.hpp"
#include "zk/keygen.hpp"
#include "zk/params.hpp"
#include "zk/proof_layout.hpp"

namespace zuv::zk {

struct ProveOptions {
  // Debug builds run the checker over every assignment before proving. A
  // caller that checks its witnesses another way first may skip that (it
  // costs about a fifth of proving there); an unsatisfied assignment is
  // still refused, by its quotient.
  bool debug_check = true;
};

// `length` is the proof's size in bytes: at least proof_length(pk.vk, M);
// the bytes after the proof's elements are zero.
Result<std::vector<std::uint8_t>> create_proof(const Params& params, const ProvingKey& pk,
                                               std::span<const Assignment> instances, Rng& rng, std::size_t length,
                                               ProveOptions options = {});

}  // namespace zuv::zk
