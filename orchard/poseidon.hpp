#pragma once
// The Poseidon permutation over the Pallas base field (width 3, S-box x^5,
// 8 full and 56 partial rounds) and the two-input hash built on it, which is
// the nullifier PRF. Constant time: no branch or index depends on the state.
#include <array>

#include "pasta/fields.hpp"

namespace zuv::orchard {

using pasta::Fp;

using PoseidonState = std::array<Fp, 3>;

void poseidon_permute(PoseidonState& state);

// Sponge over exactly two elements: state (a, b, 2^65), one permutation,
// the first element out.
Fp poseidon_hash(const Fp& a, const Fp& b);

}  // namespace zuv::orchard
