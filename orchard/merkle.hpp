#pragma once
// The hash of the note commitment tree: MerkleCRH over Sinsemilla with the
// domain "z.cash:Orchard-MerkleCRH", hashing the 10-bit height of the two
// children (0 for leaves) followed by the low 255 bits of each child.
#include <array>
#include <cstddef>

#include "pasta/fields.hpp"

namespace zuv::orchard {

using pasta::Fp;

inline constexpr std::size_t kMerkleDepth = 32;

// The parent of two nodes whose own height is `height` (0 when they are leaves).
// An exceptional Sinsemilla case (never met in practice) yields 0, as the protocol defines.
Fp merkle_crh(unsigned height, const Fp& left, const Fp& right);

// The value standing for an empty leaf: 2, which no note commitment can take.
Fp uncommitted_leaf();

// empty_roots()[h] is the root of an empty subtree of height h (h = 0 is the
// uncommitted leaf, h = 32 the empty tree). Computed once per process.
const std::array<Fp, kMerkleDepth + 1>& empty_roots();

}  // namespace zuv::orchard
