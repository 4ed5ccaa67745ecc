/*
 * Derives a note's secrets and commitments. rcm, psi and esk each come from PRF^expand over rseed,
 * a one-byte tag and rho. commitment passes them, with the recipient's g_d and pk_d, to
 * Sinsemilla. Note::create redraws rseed until esk is nonzero and the commitment exists. cmx and
 * nullifier return nothing when the commitment is undefined.
 */
#include "orchard/note.hpp"

#include "orchard/group_hash.hpp"
#include "orchard/poseidon.hpp"
#include "orchard/prf.hpp"
#include "orchard/sinsemilla.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::Fq;
using pasta::PallasFixedBase;
using pasta::PallasPoint;

namespace {

SecretArray<64> expand_rseed(const std::array<std::uint8_t, 32>& rseed, std::uint8_t domain, const Fp& rho) {
  const std::uint8_t t[1] = {domain};
  return prf_expand(rseed, {t, rho.to_bytes()});
}

Fq fq_of_fp(const Fp& x) { return Fq::from_bytes(x.to_bytes()).value(); }  // p < q: always canonical

}  // namespace

Fq Note::rcm() const { return to_scalar(expand_rseed(rseed, 0x05, rho)); }
Fp Note::psi() const { return to_base(expand_rseed(rseed, 0x09, rho)); }
Fq Note::esk() const { return to_scalar(expand_rseed(rseed, 0x04, rho)); }

// Each retry redraws the whole of rseed, so a note with esk = 0 or no commitment is never
// returned.
Note Note::create(const Address& recipient, std::uint64_t value, const Fp& rho, Rng& rng) {
  Note note{recipient, value, rho, {}};
  do {
    rng.fill(note.rseed);
  } while (note.esk().is_zero() || !note.commitment());
  return note;
}

std::optional<PallasPoint> note_commitment(const PallasPoint& g_d, const PallasPoint& pk_d, std::uint64_t value,
                                           const Fp& rho, const Fp& psi, const Fq& rcm) {
  // The message bits in order are the 256-bit encodings of g_d and pk_d, 64 bits of value, then
  // rho and psi.
  BitString bits;
  bits.append_le_bytes(g_d.to_bytes(), 256);
  bits.append_le_bytes(pk_d.to_bytes(), 256);
  bits.append_u64(value, 64);
  bits.append_field(rho);
  bits.append_field(psi);
  return sinsemilla_commit(rcm, "z.cash:Orchard-NoteCommit", bits);
}

std::optional<PallasPoint> Note::commitment() const {
  return note_commitment(recipient.g_d(), recipient.pk_d(), value, rho, psi(), rcm());
}

std::optional<Fp> Note::cmx() const {
  const auto cm = commitment();
  if (!cm) return std::nullopt;
  return cm->extract();
}

const PallasFixedBase& nullifier_base() {
  static const PallasFixedBase base(group_hash("z.cash:Orchard", "K"));
  return base;
}

Fp derive_nullifier(const Fp& nk, const Fp& rho, const Fp& psi, const PallasPoint& cm) {
  // The sum is taken in the base field, then read as a scalar (p < q), as
  // the action circuit computes it and the known-answer nullifiers confirm.
  const Fq scalar = fq_of_fp(poseidon_hash(nk, rho) + psi);
  // Adding cm before taking the x-coordinate binds the nullifier to this commitment.
  return (nullifier_base().mul(scalar) + cm).extract();
}

std::optional<Fp> Note::nullifier(const FullViewingKey& fvk) const {
  const auto cm = commitment();
  if (!cm) return std::nullopt;
  return derive_nullifier(fvk.nk(), rho, psi(), *cm);
}

}  // namespace zuv::orchard
