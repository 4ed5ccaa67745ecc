#pragma once
// A finished bundle: 2 to 8 actions with their spend-authorisation
// signatures, the flags, the value balance, the anchor, the proof and the
// binding signature; and its verification.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "orchard/action.hpp"
#include "pasta/pallas.hpp"
#include "orchard/proof.hpp"

namespace zuv::orchard {

using pasta::PallasPoint;

struct BundleFlags {
  bool spends_enabled = true;
  bool outputs_enabled = true;
  bool operator==(const BundleFlags&) const = default;
};

inline constexpr std::size_t kMinActions = 2;
inline constexpr std::size_t kMaxActions = 8;

class Bundle {
 public:
  // Refuses an action count outside 2..8, a non-canonical anchor and a proof
  // whose length does not fit the action count.
  static Result<Bundle> form(std::vector<Action> actions, BundleFlags flags, std::int64_t value_balance,
                             const Bytes32& anchor, std::vector<std::uint8_t> proof, const Signature& binding_sig);

  const std::vector<Action>& actions() const { return actions_; }
  const BundleFlags& flags() const { return flags_; }
  // Positive: value leaves the pool.
  std::int64_t value_balance() const { return value_balance_; }
  const Bytes32& anchor() const { return anchor_; }
  const std::vector<std::uint8_t>& proof() const { return proof_; }
  const Signature& binding_sig() const { return binding_sig_; }

  bool operator==(const Bundle&) const = default;

 private:
  Bundle() = default;
  std::vector<Action> actions_;
  BundleFlags flags_;
  std::int64_t value_balance_ = 0;
  Bytes32 anchor_{};
  std::vector<std::uint8_t> proof_;
  Signature binding_sig_{};
};

// The proof's public inputs of each action, in action order.
std::vector<ActionInstance> action_instances(std::span<const Action> actions, BundleFlags flags,
                                             const Bytes32& anchor);

// The sum of the actions' value commitments minus the commitment to the value
// balance with trapdoor 0: what the binding signature verifies under.
PallasPoint binding_verification_key(const Bundle& bundle);

// Each action's spend-authorisation signature under its rk, in action order;
// the first refusal is returned ("Invalid signature.").
Result<void> verify_spend_auth_signatures(const Bundle& bundle, std::span<const std::uint8_t, 32> sighash);
Result<void> verify_binding_signature(const Bundle& bundle, std::span<const std::uint8_t, 32> sighash);
// Errors start with "invalid Halo2 proof: ".
Result<void> verify_bundle_proof(const Bundle& bundle);

// All of the above, cheapest first: spend signatures, binding signature, proof.
Result<void> verify_bundle(const Bundle& bundle, std::span<const std::uint8_t, 32> sighash);

}  // namespace zuv::orchard
