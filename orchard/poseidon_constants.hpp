#pragma once
// Round constants and MDS matrix of the Poseidon permutation over Fp, as
// produced by orchard/tools/poseidon_params.py (which checks them against the
// known-answer permutation cases before writing them).
#include <array>
#include <cstddef>

#include "pasta/fields.hpp"

namespace zuv::orchard::poseidon_detail {

using pasta::Limbs;

inline constexpr std::size_t kWidth = 3;
inline constexpr std::size_t kFullRounds = 8;
inline constexpr std::size_t kPartialRounds = 56;
inline constexpr std::size_t kRounds = kFullRounds + kPartialRounds;

extern const std::array<std::array<Limbs, kWidth>, kRounds> kRoundConstants;
extern const std::array<std::array<Limbs, kWidth>, kWidth> kMds;

}  // namespace zuv::orchard::poseidon_detail
