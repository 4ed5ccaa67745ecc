#pragma once
// Notes: a value sent to an address, with rho (the nullifier of the note
// spent in the same action) and a random seed rseed from which rcm, psi and
// the ephemeral secret esk are derived. The note commitment hides all of it;
// the nullifier marks its spending without linking to the commitment.
#include <array>
#include <cstdint>
#include <optional>

#include "orchard/address.hpp"
#include "pasta/fields.hpp"
#include "orchard/keys.hpp"
#include "pasta/pallas.hpp"
#include "orchard/rng.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::Fq;
using pasta::PallasFixedBase;
using pasta::PallasPoint;

struct Note {
  Address recipient;
  std::uint64_t value = 0;
  Fp rho;
  std::array<std::uint8_t, 32> rseed{};

  // A note with a fresh rseed, drawn again until esk is non-zero and the
  // commitment is defined (each fails with negligible probability).
  static Note create(const Address& recipient, std::uint64_t value, const Fp& rho, Rng& rng);

  // rcm = ToScalar(PRF^expand_rseed([5] || rho)), psi = ToBase(..[9]..),
  // esk = ToScalar(..[4]..).
  [[nodiscard]] Fq rcm() const;
  [[nodiscard]] Fp psi() const;
  [[nodiscard]] Fq esk() const;

  // NoteCommit over g_d, pk_d, value, rho and psi; nothing when undefined.
  [[nodiscard]] std::optional<PallasPoint> commitment() const;
  // Its x-coordinate.
  [[nodiscard]] std::optional<Fp> cmx() const;
  // Extract([(PRF^nf_nk(rho) + psi) mod q] K + cm); nothing when cm is undefined.
  [[nodiscard]] std::optional<Fp> nullifier(const FullViewingKey& fvk) const;

  bool operator==(const Note& o) const {
    return recipient == o.recipient && value == o.value && rho == o.rho && rseed == o.rseed;
  }
};

// NoteCommit^Orchard_rcm(repr(g_d), repr(pk_d), v, rho, psi).
std::optional<PallasPoint> note_commitment(const PallasPoint& g_d, const PallasPoint& pk_d, std::uint64_t value,
                                           const Fp& rho, const Fp& psi, const Fq& rcm);

// The nullifier base K = GroupHash("z.cash:Orchard", "K").
const PallasFixedBase& nullifier_base();

// DeriveNullifier_nk(rho, psi, cm).
Fp derive_nullifier(const Fp& nk, const Fp& rho, const Fp& psi, const PallasPoint& cm);

}  // namespace zuv::orchard
