#pragma once
// An authentication path in the note commitment tree: the 32 siblings from
// the leaf's level upwards, and the leaf's position.
#include <array>
#include <cstdint>

#include "pasta/fields.hpp"
#include "orchard/merkle.hpp"

namespace zuv::orchard {

using pasta::Fp;

struct MerklePath {
  std::array<Fp, kMerkleDepth> siblings{};
  std::uint32_t position = 0;

  // The root reached by hashing `leaf` up the path; bit i of the position
  // says whether the node at level i is a right child.
  [[nodiscard]] Fp root(const Fp& leaf) const;
};

}  // namespace zuv::orchard
