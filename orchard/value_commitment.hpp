#pragma once
// Homomorphic value commitments: cv = [v]V + [rcv]R with
// V = GroupHash("z.cash:Orchard-cv", "v") and R = GroupHash("z.cash:Orchard-cv", "r").
// A signed value is taken modulo the scalar field, so commitments add up to
// the commitment of the net value under the summed trapdoors.
#include <cstdint>
#include <span>

#include "pasta/fields.hpp"
#include "pasta/pallas.hpp"

namespace zuv::orchard {

using pasta::Fq;
using pasta::PallasFixedBase;
using pasta::PallasPoint;

const PallasFixedBase& value_commit_v_base();
// R, also the generator of binding signatures.
const PallasFixedBase& value_commit_r_base();

// v modulo the scalar field (negative values wrap to q - |v|).
Fq value_to_scalar(std::int64_t v);

PallasPoint value_commit(const Fq& v, const Fq& rcv);
PallasPoint value_commit(std::int64_t v, const Fq& rcv);

// The binding verification key of a bundle: the sum of its actions' value
// commitments minus the commitment to its value balance with trapdoor 0.
PallasPoint binding_verification_key(std::span<const PallasPoint> cv_nets, std::int64_t value_balance);

}  // namespace zuv::orchard
