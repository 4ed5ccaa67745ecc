/*
 * Folds a leaf up the tree: at each level, one bit of the position puts the running node on the
 * left or the right.
 */
#include "orchard/merkle_path.hpp"

namespace zuv::orchard {

using pasta::Fp;

Fp MerklePath::root(const Fp& leaf) const {
  Fp node = leaf;
  for (unsigned level = 0; level < kMerkleDepth; ++level) {
    const bool right = (position >> level) & 1;
    node = right ? merkle_crh(level, siblings[level], node) : merkle_crh(level, node, siblings[level]);
  }
  return node;
}

}  // namespace zuv::orchard
