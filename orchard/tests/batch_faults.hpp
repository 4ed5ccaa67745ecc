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

// verify_proofs with the weights from `weight`, once per statement in order
// (zk::testing::verify_proofs_with_weights); every statement's public inputs
// must decode.
inline std::expected<void, zk::BatchFailure> verify_proofs_with_weights(std::span<const ProofStatement> statements,
                                                                        const std::function<pasta::Fp()>& weight) {
  std::vector<std::vector<zk::PublicInputs>> inputs;
  for (const auto& s : statements) {
    auto& per_action = inputs.emplace_back();
    for (const auto& in : s.instances) {
      const auto pub = circuit::decode_public(in);
      if (!pub) std::abort();
      per_action.push_back({std::vector<pasta::Fp>(pub->begin(), pub->end())});
    }
  }
  std::vector<zk::BatchEntry> batch;
  for (std::size_t i = 0; i < statements.size(); ++i) batch.push_back({inputs[i], statements[i].proof});
  return zk::testing::verify_proofs_with_weights(zk::Params::get(), circuit::action_verifying_key(), batch, weight);
}

}  // namespace zuv::orchard::testing
