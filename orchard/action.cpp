#include "orchard/action.hpp"

#include "pasta/fields.hpp"
#include "pasta/pallas.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::PallasPoint;

namespace {

enum class PointEncoding { invalid, identity, point };

PointEncoding classify_point(const Bytes32& bytes) {
  const auto p = PallasPoint::from_bytes_vartime(bytes);
  if (!p) return PointEncoding::invalid;
  return p->is_identity() ? PointEncoding::identity : PointEncoding::point;
}

bool canonical_base(const Bytes32& bytes) { return Fp::from_bytes(bytes).has_value(); }

}  // namespace

Result<Action> Action::form(const Bytes32& nf, const Bytes32& rk, const Bytes32& cmx, const Bytes32& epk,
                            const EncCiphertext& enc_ciphertext, const OutCiphertext& out_ciphertext,
                            const Bytes32& cv_net, const Signature& spend_auth_sig) {
  if (!canonical_base(nf)) return fail("invalid cryptographic encoding");
  const PointEncoding rk_kind = classify_point(rk);
  if (rk_kind == PointEncoding::invalid) return fail("Malformed verification key encoding.");
  if (!canonical_base(cmx)) return fail("invalid cryptographic encoding");
  if (classify_point(cv_net) == PointEncoding::invalid) return fail("invalid cryptographic encoding");
  if (rk_kind == PointEncoding::identity) return fail("an Orchard action with identity `rk` is not valid");
  const auto epk_point = PallasPoint::affine_from_bytes_vartime(epk);
  if (!epk_point || epk_point->is_identity())
    return fail("an Orchard action's `epk` is not a valid non-identity Pallas point");
  Action a;
  a.epk_point_ = *epk_point;
  a.nf_ = nf;
  a.rk_ = rk;
  a.cmx_ = cmx;
  a.epk_ = epk;
  a.enc_ = enc_ciphertext;
  a.out_ = out_ciphertext;
  a.cv_net_ = cv_net;
  a.sig_ = spend_auth_sig;
  return a;
}

}  // namespace zuv::orchard
