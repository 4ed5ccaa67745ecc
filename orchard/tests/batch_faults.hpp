#pragma once
// Proofs spoilt so that only the final check sees it, and the batch check
// under weights a test chooses: for the tests that show a batch of action
// proofs keeps its weights secret (here and in core/).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "orchard/circuit_action.hpp"
#include "orchard/proof.hpp"
#include "zk/params.hpp"
#include "zk/proof_layout.hpp"
#include "zk/testing.hpp"

namespace zuv::orchard::testing {

// The proof's last scalar (the opening's blind f) moved by delta: no
// challenge is drawn after it, so the proof holds up to its final check,
// which then misses by delta times one fixed point. Proofs i and j moved by
// d w_j and -d w_i cancel in a sum weighted w.
inline void move_last_scalar(std::span<std::uint8_t> proof, std::size_t actions, const pasta::Fp& delta) {
  std::span<std::uint8_t, 32> f(proof.data() + zk::proof_length(circuit::action_verifying_key(), actions) - 32, 32);
  const auto moved = (*pasta::Fp::from_bytes(f) + delta).to_bytes();
  std::copy(moved.begin(), moved.end(), f.begin());
}

// The proof system's batch of the statements under the weights from
// `weight` (zk::testing::verify_proofs_with_weights), their public inputs
// decoded as verify_proofs decodes them; a statement whose inputs do not
// decode is refused with the decoder's error.
inline std::expected<void, zk::BatchFailure> verify_proofs_with_weights(std::span<const ProofStatement> statements,
                                                                        const std::function<pasta::Fp()>& weight) {
  std::vector<std::vector<zk::PublicInputs>> inputs;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    auto& per_action = inputs.emplace_back();
    for (const auto& in : statements[i].instances) {
      const auto pub = circuit::decode_public(in);
      if (!pub) return std::unexpected(zk::BatchFailure{i, pub.error()});
      per_action.push_back({std::vector<pasta::Fp>(pub->begin(), pub->end())});
    }
  }
  std::vector<zk::BatchEntry> batch;
  for (std::size_t i = 0; i < statements.size(); ++i) batch.push_back({inputs[i], statements[i].proof});
  return zk::testing::verify_proofs_with_weights(zk::Params::get(), circuit::action_verifying_key(), batch, weight);
}

}  // namespace zuv::orchard::testing
