#pragma once
// The Orchard hashing that the note commitment tree is built with: the Merkle
// hash of two children, the root of an empty subtree of each height, and the
// canonical form of a node. Nodes are 32-byte little-endian field encodings.
#include <array>
#include <cstdint>

namespace zuv {

using TreeNode = std::array<std::uint8_t, 32>;

inline constexpr unsigned NOTE_TREE_DEPTH = 32;

// Parent of two children that sit at `level` (leaves are level 0).
[[nodiscard]] TreeNode note_tree_parent(unsigned level, const TreeNode& left, const TreeNode& right);

// Root of an empty subtree whose top is at `level` (0 to 32); level 0 is the
// uncommitted leaf value.
[[nodiscard]] const TreeNode& note_tree_empty_root(unsigned level);

// True when the bytes are the canonical encoding of a Pallas base field element.
[[nodiscard]] bool is_canonical_tree_node(const TreeNode& bytes);

}  // namespace zuv
