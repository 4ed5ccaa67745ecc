#pragma once
// RedPallas Schnorr signatures over Pallas with BLAKE2b-512 personalised
// "Zcash_RedPallasH": spend authorisation (generator G =
// GroupHash("z.cash:Orchard", "G"), keys re-randomised as rk = ak + [alpha]G)
// and binding signatures (generator R of the value commitments).
// Signing is constant time in the key and the nonce; verification works on
// public data.
#include <array>
#include <cstdint>
#include <span>

#include "common/error.hpp"
#include "pasta/fields.hpp"
#include "pasta/pallas.hpp"
#include "orchard/rng.hpp"

namespace zuv::orchard {

using pasta::Fq;
using pasta::PallasFixedBase;
using pasta::PallasPoint;

enum class RedPallasKind { SpendAuth, Binding };

using RedPallasSignature = std::array<std::uint8_t, 64>;  // R encoding, then S little-endian

// The generator for the kind: G for spend authorisation, R for binding.
const PallasFixedBase& redpallas_base(RedPallasKind kind);

PallasPoint redpallas_verification_key(RedPallasKind kind, const Fq& sk);

// Spend-authorisation re-randomisation: rsk = ask + alpha, rk = ak + [alpha]G.
Fq randomize_signing_key(const Fq& sk, const Fq& alpha);
PallasPoint randomize_verification_key(const PallasPoint& vk, const Fq& alpha);

// Draws 80 bytes from rng for the nonce, as the scheme requires.
RedPallasSignature redpallas_sign(RedPallasKind kind, const Fq& sk, std::span<const std::uint8_t> msg, Rng& rng);

// "Malformed verification key encoding." when vk is not a point encoding;
// "Invalid signature." for any other refusal.
Result<void> redpallas_verify(RedPallasKind kind, std::span<const std::uint8_t, 32> vk, std::span<const std::uint8_t> msg,
                              std::span<const std::uint8_t, 64> sig);

}  // namespace zuv::orchard
