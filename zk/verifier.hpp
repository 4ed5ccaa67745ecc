#pragma once
// The verifier of proofs made by create_proof (prover.hpp): it reads the
// proof in the order of proof_layout.hpp, evaluates every gate, lookup and
// permutation constraint at x from the claimed evaluations and the public
// inputs, and checks all commitments and the inner-product argument with one
// multi-scalar multiplication.
// (verify_proofs below checks many with one.)
//
// The instance count is the number of entries of `public_inputs`; each entry
// holds one vector per instance column (values from row 0 up). Bytes after
// the proof's elements must be zero; their number is the caller's business.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "common/rng.hpp"
#include "zk/ipa.hpp"
#include "zk/keygen.hpp"
#include "zk/params.hpp"

namespace zuv::zk {

using PublicInputs = std::vector<std::vector<Fp>>;

Result<void> verify_proof(const Params& params, const VerifyingKey& vk, std::span<const PublicInputs> public_inputs,
                          std::span<const std::uint8_t> proof);

// Many proofs of one key checked together: each proof's checks up to its
// final multi-scalar multiplication, then those combinations summed under
// independent random weights and checked with one multiplication. The answer
// is the one a loop of verify_proof in order gives: success, or the index of
// the first proof it refuses with the very error it gives; proofs are
// checked one by one only after the sum fails, to find that first one.
struct BatchEntry {
  std::span<const PublicInputs> public_inputs;
  std::span<const std::uint8_t> proof;
};
struct BatchFailure {
  std::size_t index = 0;
  Error error;
};
// Weights of 128 bits from the system's secure source, drawn afresh for
// every call: a prover who could predict them could make two failing proofs
// cancel in the sum. No caller chooses them; tests that show what they are
// for pass their own through the test-only library (zk/testing/).
std::expected<void, BatchFailure> verify_proofs(const Params& params, const VerifyingKey& vk,
                                                std::span<const BatchEntry> batch);

namespace detail {
// One weight as verify_proofs draws it, from `rng`: 128 bits, never zero.
// For tests that pin its width with a seeded generator.
Fp batch_weight(Rng& rng);
// The one source of verify_proofs' weights: batch_weight from the system's
// secure source.
Fp secure_batch_weight();
// Every check of a proof but the final multi-scalar multiplication, which it
// returns: the identity exactly when the proof holds. verify_proofs sums
// these under its weights.
Result<Msm> verify_deferred(const Params& params, const VerifyingKey& vk, std::span<const PublicInputs> public_inputs,
                            std::span<const std::uint8_t> proof);
}  // namespace detail

}  // namespace zuv::zk
