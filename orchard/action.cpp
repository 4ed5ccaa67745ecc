#include "orchard/action.hpp"

#include <algorithm>

#include "orchard/fields.hpp"

namespace zuv::orchard {
namespace {

enum class PointEncoding { invalid, identity, point };

// Pallas compressed form: x little-endian, sign of y in the top bit, the
// identity as 32 zero bytes.
PointEncoding classify_point(const Bytes32& bytes) {
  if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) return PointEncoding::identity;
  Bytes32 xb = bytes;
  const bool sign = (xb[31] & 0x80) != 0;
  xb[31] &= 0x7f;
  const auto x = Fp::from_bytes(xb);
  if (!x) return PointEncoding::invalid;
  const auto y = (x->square() * *x + Fp::from_u64(5)).sqrt();
  if (!y) return PointEncoding::invalid;
  if (y->is_zero() && sign) return PointEncoding::invalid;
  return PointEncoding::point;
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
  if (classify_point(epk) != PointEncoding::point)
    return fail("an Orchard action's `epk` is not a valid non-identity Pallas point");
  Action a;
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
