/*
 * Forms bundles after checking their shape, and checks finished ones. The verifiers share
 * action_instances, which turns each action together with the bundle's flags and anchor into the
 * proof's public inputs. They also share binding_verification_key, which rebuilds the binding key
 * from the actions' cv_net and the value balance. verify_bundle runs the three checks and returns
 * the first refusal.
 */
#include "orchard/bundle.hpp"

#include "pasta/fields.hpp"
#include "orchard/redpallas.hpp"
#include "orchard/value_commitment.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::PallasPoint;

Result<Bundle> Bundle::form(std::vector<Action> actions, BundleFlags flags, std::int64_t value_balance,
                            const Bytes32& anchor, std::vector<std::uint8_t> proof, const Signature& binding_sig) {
  if (actions.size() < kMinActions || actions.size() > kMaxActions) return fail("a bundle holds 2 to 8 actions");
  // The anchor must be a canonical base-field encoding, since the proof takes it as a field
  // element.
  if (!Fp::from_bytes(anchor)) return fail("invalid cryptographic encoding");
  // proof_size fixes the length for each action count, so a proof made for another count is
  // refused here.
  if (proof.size() != proof_size(actions.size())) return fail("proof length does not match the action count");
  Bundle b;
  b.actions_ = std::move(actions);
  b.flags_ = flags;
  b.value_balance_ = value_balance;
  b.anchor_ = anchor;
  b.proof_ = std::move(proof);
  b.binding_sig_ = binding_sig;
  return b;
}

std::vector<ActionInstance> action_instances(std::span<const Action> actions, BundleFlags flags,
                                             const Bytes32& anchor) {
  std::vector<ActionInstance> out;
  out.reserve(actions.size());
  for (const auto& a : actions) {
    ActionInstance in;
    in.anchor = anchor;
    in.cv_net = a.cv_net();
    in.nf = a.nf();
    in.rk = a.rk();
    in.cmx = a.cmx();
    // The bundle-wide flags are repeated in every action's instance; the circuit's gate requires
    // them whenever the spent or sent value is nonzero.
    in.enable_spend = flags.spends_enabled;
    in.enable_output = flags.outputs_enabled;
    out.push_back(in);
  }
  return out;
}

PallasPoint binding_verification_key(const Bundle& bundle) {
  std::vector<PallasPoint> cvs;
  cvs.reserve(bundle.actions().size());
  // Every action was checked when formed, so its cv_net decodes.
  for (const auto& a : bundle.actions()) cvs.push_back(*PallasPoint::from_bytes_vartime(a.cv_net()));
  return binding_verification_key(cvs, bundle.value_balance());
}

Result<void> verify_spend_auth_signatures(const Bundle& bundle, std::span<const std::uint8_t, 32> sighash) {
  for (const auto& a : bundle.actions()) {
    auto ok = redpallas_verify(RedPallasKind::SpendAuth, a.rk(), sighash, a.spend_auth_sig());
    if (!ok) return ok;
  }
  return {};
}

Result<void> verify_binding_signature(const Bundle& bundle, std::span<const std::uint8_t, 32> sighash) {
  const Bytes32 bvk = binding_verification_key(bundle).to_bytes();
  return redpallas_verify(RedPallasKind::Binding, bvk, sighash, bundle.binding_sig());
}

Result<void> verify_bundle_proof(const Bundle& bundle) {
  return verify_proof(verifying_key(), action_instances(bundle.actions(), bundle.flags(), bundle.anchor()),
                      bundle.proof());
}

Result<void> verify_bundle(const Bundle& bundle, std::span<const std::uint8_t, 32> sighash) {
  // Each step's error is passed through unchanged.
  if (auto r = verify_spend_auth_signatures(bundle, sighash); !r) return r;
  if (auto r = verify_binding_signature(bundle, sighash); !r) return r;
  return verify_bundle_proof(bundle);
}

}  // namespace zuv::orchard
