#pragma once
// The proof of the action statement, behind one narrow interface: create it
// from each action's public inputs and hidden witnesses, verify it against the
// public inputs alone. Its length is fixed by the number of actions.
//
// The proof is a zero-knowledge proof of the action circuit
// (circuit_action.hpp) for every action at once, followed by zero bytes up
// to the fixed length; callers must rely on nothing but this header.
// Proving takes time that depends on the witnesses (local proving only).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "orchard/rng.hpp"

namespace zuv::orchard {

using Bytes32 = std::array<std::uint8_t, 32>;

// Public inputs of one action, in their canonical 32-byte encodings.
struct ActionInstance {
  Bytes32 anchor{};  // note commitment tree root
  Bytes32 cv_net{};  // net value commitment
  Bytes32 nf{};      // nullifier of the spent note
  Bytes32 rk{};      // randomised spend validating key
  Bytes32 cmx{};     // extracted commitment of the new note
  bool enable_spend = true;
  bool enable_output = true;

  bool operator==(const ActionInstance&) const = default;
};

// Hidden inputs of one action, in their canonical encodings (points
// compressed, field elements little-endian).
struct ActionWitness {
  std::array<Bytes32, 32> path{};  // siblings from the leaf upwards
  std::uint32_t position = 0;
  Bytes32 g_d_old{}, pk_d_old{};
  std::uint64_t v_old = 0;
  Bytes32 rho_old{}, psi_old{}, rcm_old{}, cm_old{};
  Bytes32 alpha{}, ak{}, nk{}, rivk{};
  Bytes32 g_d_new{}, pk_d_new{};
  std::uint64_t v_new = 0;
  Bytes32 psi_new{}, rcm_new{}, rcv{};
};

class ProvingKey;
class VerifyingKey;

// Built once per process on first use, then shared by every thread, each by
// its first caller's thread on the worker pool: so ask for them first outside
// a parallel_for body (where the pool is not at hand). The verifying key is
// loaded from data, with the commitment parameters (some tens of
// milliseconds on all cores); the proving key takes a keygen (about a second).
const ProvingKey& proving_key();
const VerifyingKey& verifying_key();

// Bytes of a proof for n actions: 2720 + 2272 n.
constexpr std::size_t proof_size(std::size_t actions) { return 2720 + 2272 * actions; }

// One entry of `witnesses` per instance, in action order. Refuses witnesses
// that do not satisfy the action statement for their public inputs. Draws its
// blinding from rng.
Result<std::vector<std::uint8_t>> create_proof(const ProvingKey& pk, std::span<const ActionInstance> instances,
                                               std::span<const ActionWitness> witnesses, Rng& rng);

// Errors carry their whole text, starting with "invalid Halo2 proof: ".
Result<void> verify_proof(const VerifyingKey& vk, std::span<const ActionInstance> instances,
                          std::span<const std::uint8_t> proof);

// Many proofs checked at once, with one combined multi-scalar multiplication
// under secret random weights: the answer a loop of verify_proof in order
// gives (the index of the first proof it refuses, and its very error), at a
// fraction of the cost when all hold. Proofs are checked one by one only
// after the combined check fails, to name the first bad one.
struct ProofStatement {
  std::span<const ActionInstance> instances;
  std::span<const std::uint8_t> proof;
};
struct ProofFailure {
  std::size_t index = 0;
  Error error;
};
std::expected<void, ProofFailure> verify_proofs(const VerifyingKey& vk, std::span<const ProofStatement> statements);

}  // namespace zuv::orchard
