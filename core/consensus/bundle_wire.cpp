#include "core/consensus/bundle_wire.hpp"

#include <optional>
#include <vector>

#include "common/hex.hpp"
#include "core/consensus/consensus_constants.hpp"
#include "core/encoding/hex_fields.hpp"
#include "pasta/fields.hpp"
#include "pasta/pallas.hpp"

namespace zuv {
namespace {

namespace zo = orchard;

// 32 hex bytes that must be a canonical base field element.
Result<zo::Bytes32> decode_base_element(std::string_view text) {
  auto bytes = decode_hex_32(text);
  if (!bytes) return fail(bytes.error());
  if (auto e = decoded_or_error(pasta::Fp::from_bytes(*bytes), INVALID_CRYPTOGRAPHIC_ENCODING); !e) return fail(e.error());
  return *bytes;
}

// The proof's bytes, or nothing when the text has the wrong length or a
// character that is not a lowercase hex digit (length first, then the
// characters: both give the same message). Decoded by table in one pass.
std::optional<std::vector<std::uint8_t>> proof_bytes(std::string_view text, std::size_t actions) {
  if (text.size() != 2 * zo::proof_size(actions)) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  if (!hex_detail::decode_lower_hex(text, out)) return std::nullopt;
  return out;
}

template <class B>
BundleEffects effects_of(const B& bundle) {
  BundleEffects effects;
  effects.anchor = to_hex(bundle.anchor());
  effects.value_balance = bundle.value_balance();
  effects.actions.reserve(bundle.actions().size());
  for (const zo::Action& a : bundle.actions()) {
    effects.actions.push_back(ActionEffects{to_hex(a.nf()), to_hex(a.rk()), to_hex(a.cmx()), to_hex(a.epk()),
                                            to_hex(a.enc_ciphertext()), to_hex(a.out_ciphertext()),
                                            to_hex(a.cv_net())});
  }
  return effects;
}

// Every check of one action, one field after the other, so the first faulty
// field names the error.
Result<zo::Action> decode_action_in_order(const ActionEffects& effects, std::string_view spend_signature) {
  const auto nf = decode_base_element(effects.nullifier);
  if (!nf) return fail(nf.error());

  const auto rk = decode_hex_32(effects.rk);
  if (!rk) return fail(rk.error());
  if (!pasta::PallasPoint::from_bytes_vartime(*rk)) return fail("Malformed verification key encoding.");

  const auto cmx = decode_base_element(effects.commitment);
  if (!cmx) return fail(cmx.error());

  // Taken as it is here; forming the action refuses a bad or identity epk.
  const auto epk = decode_hex_32(effects.epk);
  if (!epk) return fail(epk.error());

  const auto enc = decode_hex_580(effects.ciphertext);
  if (!enc) return fail(enc.error());
  const auto out = decode_hex_80(effects.outgoing_ciphertext);
  if (!out) return fail(out.error());

  const auto cv = decode_hex_32(effects.value_commitment);
  if (!cv) return fail(cv.error());
  if (auto p = decoded_or_error(pasta::PallasPoint::from_bytes_vartime(*cv), INVALID_CRYPTOGRAPHIC_ENCODING); !p)
    return fail(p.error());

  const auto sig = decode_hex_64(spend_signature);
  if (!sig) return fail(sig.error());

  return zo::Action::form(*nf, *rk, *cmx, *epk, *enc, *out, *cv, *sig);
}

}  // namespace

Result<zo::Action> decode_action(const ActionEffects& effects, std::string_view spend_signature) {
  // When every text is well-formed hex, forming the action runs the field and
  // point checks in the same order as the field-by-field path, decoding each
  // point once; point decoding is most of what a remembered check costs.
  const auto nf = decode_hex_32(effects.nullifier);
  const auto rk = decode_hex_32(effects.rk);
  const auto cmx = decode_hex_32(effects.commitment);
  const auto epk = decode_hex_32(effects.epk);
  const auto enc = decode_hex_580(effects.ciphertext);
  const auto out = decode_hex_80(effects.outgoing_ciphertext);
  const auto cv = decode_hex_32(effects.value_commitment);
  const auto sig = decode_hex_64(spend_signature);
  if (nf && rk && cmx && epk && enc && out && cv && sig)
    return zo::Action::form(*nf, *rk, *cmx, *epk, *enc, *out, *cv, *sig);
  return decode_action_in_order(effects, spend_signature);
}

Result<zo::Bundle> decode_bundle(const WireBundle& wire) {
  const std::size_t n = wire.effects.actions.size();
  if (n < zo::kMinActions || n > zo::kMaxActions || wire.spend_signatures.size() != n)
    return fail("invalid action/signature count");
  auto proof = proof_bytes(wire.proof, n);
  if (!proof) return fail("noncanonical proof size/hex");

  constexpr auto cap = static_cast<std::int64_t>(MAX_SUPPLY_ATOMS);
  const std::int64_t vb = wire.effects.value_balance;
  if (vb < -cap || vb > cap) return fail("value balance exceeds cap");

  std::vector<zo::Action> actions;
  actions.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto action = decode_action(wire.effects.actions[i], wire.spend_signatures[i]);
    if (!action) return fail(action.error());
    actions.push_back(std::move(*action));
  }

  const auto anchor = decode_base_element(wire.effects.anchor);
  if (!anchor) return fail(anchor.error());
  const auto binding = decode_hex_64(wire.binding_signature);
  if (!binding) return fail(binding.error());

  return zo::Bundle::form(std::move(actions), zo::BundleFlags{}, vb, *anchor, std::move(*proof), *binding);
}

WireBundle encode_wire_bundle(const zo::Bundle& bundle) {
  WireBundle wire;
  wire.effects = bundle_effects(bundle);
  wire.proof = to_hex(bundle.proof());
  wire.binding_signature = to_hex(bundle.binding_sig());
  wire.spend_signatures.reserve(bundle.actions().size());
  for (const zo::Action& a : bundle.actions()) wire.spend_signatures.push_back(to_hex(a.spend_auth_sig()));
  return wire;
}

BundleEffects bundle_effects(const zo::Bundle& bundle) { return effects_of(bundle); }
BundleEffects bundle_effects(const zo::UnauthorizedBundle& bundle) { return effects_of(bundle); }

}  // namespace zuv
