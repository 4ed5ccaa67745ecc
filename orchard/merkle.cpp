/*
 * Hashes pairs of tree nodes with Sinsemilla and caches the roots of empty subtrees. Each root is
 * built from two copies of the root one level below.
 */
#include "orchard/merkle.hpp"

#include "orchard/sinsemilla.hpp"

namespace zuv::orchard {

using pasta::Fp;

Fp merkle_crh(unsigned height, const Fp& left, const Fp& right) {
  return sinsemilla_merkle_hash(height, left, right).value_or(Fp::zero());
}

Fp uncommitted_leaf() { return Fp::from_u64(2); }

const std::array<Fp, kMerkleDepth + 1>& empty_roots() {
  static const std::array<Fp, kMerkleDepth + 1> roots = [] {
    std::array<Fp, kMerkleDepth + 1> r;
    r[0] = uncommitted_leaf();
    // For example, r[1] = merkle_crh(0, 2, 2) and r[2] = merkle_crh(1, r[1], r[1]).
    for (std::size_t h = 1; h <= kMerkleDepth; ++h) r[h] = merkle_crh(static_cast<unsigned>(h - 1), r[h - 1], r[h - 1]);
    return r;
  }();
  return roots;
}

}  // namespace zuv::orchard
