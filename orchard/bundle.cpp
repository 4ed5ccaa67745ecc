#include "orchard/bundle.hpp"

#include "orchard/fields.hpp"

namespace zuv::orchard {

Result<Bundle> Bundle::form(std::vector<Action> actions, BundleFlags flags, std::int64_t value_balance,
                            const Bytes32& anchor, std::vector<std::uint8_t> proof, const Signature& binding_sig) {
  if (actions.size() < kMinActions || actions.size() > kMaxActions) return fail("a bundle holds 2 to 8 actions");
  if (!Fp::from_bytes(anchor)) return fail("invalid cryptographic encoding");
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
    in.enable_spend = flags.spends_enabled;
    in.enable_output = flags.outputs_enabled;
    out.push_back(in);
  }
  return out;
}

}  // namespace zuv::orchard
