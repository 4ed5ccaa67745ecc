/*
 * Wraps the Orchard Merkle hash and empty roots in 32-byte node form, converting to field elements
 * and back.
 */
#include "core/consensus/note_tree_hash.hpp"

#include "pasta/fields.hpp"
#include "orchard/merkle.hpp"

namespace zuv {

TreeNode note_tree_parent(unsigned level, const TreeNode& left, const TreeNode& right) {
  // Stored nodes were all checked or computed as field elements, so both decode.
  const auto l = pasta::Fp::from_bytes(left);
  const auto r = pasta::Fp::from_bytes(right);
  return orchard::merkle_crh(level, l.value_or(pasta::Fp::zero()), r.value_or(pasta::Fp::zero())).to_bytes();
}

const TreeNode& note_tree_empty_root(unsigned level) {
  // Converted to byte form once, on first use, for levels 0 to 32; `level` must be at most 32,
  // since roots holds 33 entries.
  static const std::array<TreeNode, NOTE_TREE_DEPTH + 1> roots = [] {
    std::array<TreeNode, NOTE_TREE_DEPTH + 1> out{};
    const auto& fields = orchard::empty_roots();
    for (std::size_t i = 0; i <= NOTE_TREE_DEPTH; ++i) out[i] = fields[i].to_bytes();
    return out;
  }();
  return roots[level];
}

// Canonical exactly when the field decoding accepts the bytes.
bool is_canonical_tree_node(const TreeNode& bytes) { return pasta::Fp::from_bytes(bytes).has_value(); }

}  // namespace zuv
