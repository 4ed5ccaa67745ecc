#pragma once
// Hashing onto Pallas: expand_message_xmd with BLAKE2b-512 into two base-field
// elements, the simplified SWU map onto the isogenous curve iso-Pallas
// (y^2 = x^3 + a'x + 1265), and the 3-isogeny back to Pallas. The tag is
// domain || "-pallas_XMD:BLAKE2b_SSWU_RO_". Variable time: inputs are public.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "pasta/fields.hpp"
#include "pasta/pallas.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::PallasPoint;

// The two field elements drawn from (msg, dst); dst is at most 255 bytes.
std::array<Fp, 2> hash_to_field(std::span<const std::uint8_t> msg, std::span<const std::uint8_t> dst);

// The simplified SWU map: affine (x, y) on iso-Pallas.
std::pair<Fp, Fp> map_to_iso_pallas(const Fp& u);

// The 3-isogeny from iso-Pallas to Pallas, on an affine point of iso-Pallas.
PallasPoint iso_map(const Fp& x, const Fp& y);

// GroupHash^P(domain, msg). The domain must keep the tag within 255 bytes,
// i.e. at most 227 bytes; every domain here is a short constant, so a longer
// one is a programming error and aborts.
PallasPoint group_hash(std::span<const std::uint8_t> domain, std::span<const std::uint8_t> msg);
PallasPoint group_hash(std::string_view domain, std::string_view msg);

}  // namespace zuv::orchard
