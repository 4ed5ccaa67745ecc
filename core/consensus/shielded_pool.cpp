/*
 * Maintains the shielded pool: a note commitment tree, a bounded queue of recent roots, the spent
 * nullifiers and the pool's value. The tree keeps complete subtree nodes per level plus one
 * partial node per level on its right edge. New commitments are pushed as leaves, building each
 * complete node they finish, and refresh_partial then recomputes the right edge and the root.
 * apply_pool_effects checks a transaction against this state and changes the pool only after every
 * check has passed.
 */
#include "core/consensus/shielded_pool.hpp"

#include <algorithm>
#include <set>

#include "common/checked.hpp"
#include "common/hex.hpp"
#include "core/consensus/consensus_constants.hpp"
#include "core/encoding/hex_fields.hpp"

namespace zuv {

std::string NoteCommitmentTree::leaf(std::uint32_t position) const { return to_hex(complete[0][position]); }

// A level holds n >> level complete nodes, followed by one partial node when n has bits below that
// level. With n = 5, level 1 holds complete 0 and 1 and partial 2.
std::optional<TreeNode> NoteCommitmentTree::stored_node(unsigned level, std::uint32_t index) const {
  if (level > NOTE_TREE_DEPTH) return std::nullopt;
  const std::uint64_t n = size();
  // Level 32 keeps no complete nodes, so its only node is the partial one, the root.
  if (level < NOTE_TREE_DEPTH && index < (n >> level)) return complete[level][index];
  const bool has_partial = (n & ((std::uint64_t{1} << level) - 1)) != 0;
  if (has_partial && index == (n >> level)) return partial[level];
  return std::nullopt;
}

bool AnchorQueue::contains(std::string_view text) const {
  if (!items_) return false;
  return std::find(items_->begin(), items_->end(), text) != items_->end();
}

void AnchorQueue::push_back_bounded(std::string text, std::size_t limit) {
  // The deque may be shared with copies of the queue, so it is copied before the change.
  auto next = items_ ? std::make_shared<std::deque<std::string>>(*items_) : std::make_shared<std::deque<std::string>>();
  next->push_back(std::move(text));
  while (next->size() > limit) next->pop_front();
  items_ = std::move(next);
}

bool AnchorQueue::operator==(const AnchorQueue& o) const {
  if (size() != o.size()) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    if ((*this)[i] != o[i]) return false;
  }
  return true;
}

ShieldedPool empty_pool_state() {
  ShieldedPool pool;
  pool.recent_anchors.push_back_bounded(to_hex(note_tree_empty_root(NOTE_TREE_DEPTH)), MAX_RECENT_ANCHORS);
  return pool;
}

TreeNode tree_root(const NoteCommitmentTree& tree) {
  if (tree.size() == 0) return note_tree_empty_root(NOTE_TREE_DEPTH);
  // The root is the partial node of the top level, so it is current only after refresh_partial.
  return tree.partial[NOTE_TREE_DEPTH];
}

namespace {

// The leaf at the next position, and the complete nodes it finishes: while
// the new node is a right child, it and its left sibling make their parent.
void push_leaf(NoteCommitmentTree& tree, const TreeNode& leaf) {
  std::uint32_t i = tree.size();
  TreeNode node = leaf;
  tree.complete[0].push_back(node);
  // Bit 0 of i set means the node is a right child. For i = 3, level 0 hashes with leaf 2 and
  // level 1 with complete node 0, then the loop stops. Complete nodes go no higher than level 31.
  for (unsigned level = 0; (i & 1u) != 0 && level + 1 < NOTE_TREE_DEPTH; ++level) {
    node = note_tree_parent(level, tree.complete[level][i - 1], node);
    tree.complete[level + 1].push_back(node);
    i >>= 1;
  }
}

// The partial nodes from the complete ones, bottom up. The partial node of
// level l + 1 has as children nodes (l, 2k) and (l, 2k + 1), k = n >> (l + 1):
// when bit l of n is set the left one is complete and the right one the
// partial node of level l (or empty); otherwise the left one is the partial
// node of level l and the right one empty.
void refresh_partial(NoteCommitmentTree& tree) {
  const std::uint64_t n = tree.size();
  for (unsigned level = 0; level < NOTE_TREE_DEPTH; ++level) {
    // With n = 5, below is 1 at level 0, so partial[1] = hash(leaf 4, empty). At level 2, bit 2 is
    // set, so partial[3] = hash(complete[2][0], partial[2]).
    const std::uint64_t below = n & ((std::uint64_t{2} << level) - 1);  // leaves under the partial node of level + 1
    TreeNode& up = tree.partial[level + 1];
    if (below == 0) {
      // No leaves under this node, so it is zeroed; stored_node never reports it, since
      // has_partial is false there.
      up = TreeNode{};
      continue;
    }
    const bool right_has_leaves = (below & ((std::uint64_t{1} << level) - 1)) != 0;
    const TreeNode& right = right_has_leaves ? tree.partial[level] : note_tree_empty_root(level);
    if (((n >> level) & 1) != 0) {
      up = note_tree_parent(level, tree.complete[level][(n >> level) - 1], right);
    } else {
      up = note_tree_parent(level, tree.partial[level], note_tree_empty_root(level));
    }
  }
}

}  // namespace

bool push_note_commitments(NoteCommitmentTree& tree, std::span<const std::string_view> commitments) {
  NoteCommitmentTree next = tree;
  for (const std::string_view commitment : commitments) {
    if (next.size() >= MAX_NOTE_COMMITMENTS) return false;
    const auto bytes = decode_hex_32(commitment);
    if (!bytes || !is_canonical_tree_node(*bytes)) return false;
    push_leaf(next, *bytes);
  }
  // The copy replaces the tree only when every commitment was accepted. The partial nodes and the
  // root are left as they were until finish_note_commitments.
  tree = std::move(next);
  return true;
}

void finish_note_commitments(NoteCommitmentTree& tree) { refresh_partial(tree); }

Result<std::uint32_t> append_note_commitment(NoteCommitmentTree& tree, std::string_view commitment) {
  const std::string_view one[1] = {commitment};
  return append_note_commitments(tree, one);
}

Result<std::uint32_t> append_note_commitments(NoteCommitmentTree& tree, std::span<const std::string_view> commitments) {
  const std::uint32_t first = tree.size();
  NoteCommitmentTree next = tree;  // shares structure; the original stays intact until the end
  for (const std::string_view commitment : commitments) {
    if (next.size() >= MAX_NOTE_COMMITMENTS) return fail("experimental note limit");
    const auto bytes = decode_hex_32(commitment);
    if (!bytes) return fail(bytes.error());
    if (!is_canonical_tree_node(*bytes)) return fail("invalid cryptographic encoding");
    push_leaf(next, *bytes);
  }
  refresh_partial(next);
  tree = std::move(next);
  return first;
}

Result<NoteCommitmentTree> note_tree_from_commitments(std::span<const TreeNode> commitments) {
  if (commitments.size() > MAX_NOTE_COMMITMENTS) return fail("experimental note limit");
  for (const auto& c : commitments) {
    if (!is_canonical_tree_node(c)) return fail("invalid cryptographic encoding");
  }
  // Level by level, each pair of complete nodes once; equal neighbouring
  // pairs (a tree of repeated leaves) are hashed once.
  NoteCommitmentTree tree;
  std::vector<TreeNode> level(commitments.begin(), commitments.end());
  for (unsigned l = 0; l < NOTE_TREE_DEPTH; ++l) {
    // An odd last node has no parent at this level; it stays in complete, and the partial nodes
    // account for it.
    std::vector<TreeNode> up(level.size() / 2);
    std::optional<std::pair<TreeNode, TreeNode>> last_pair;
    TreeNode last_parent{};
    for (std::size_t i = 0; i < up.size(); ++i) {
      const TreeNode& left = level[2 * i];
      const TreeNode& right = level[2 * i + 1];
      // Only the immediately preceding pair is remembered, so repeats must be adjacent to be
      // shared.
      if (last_pair && last_pair->first == left && last_pair->second == right) {
        up[i] = last_parent;
      } else {
        up[i] = note_tree_parent(l, left, right);
        last_pair.emplace(left, right);
        last_parent = up[i];
      }
    }
    tree.complete[l] = PersistentVector<TreeNode>::from_vector(std::move(level));
    level = std::move(up);
  }
  refresh_partial(tree);
  return tree;
}

Result<AuthPath> note_auth_path(const NoteCommitmentTree& tree, std::uint32_t position) {
  if (position >= tree.size()) return fail("unknown note position");
  AuthPath path;
  path.position = position;
  for (unsigned level = 0; level < NOTE_TREE_DEPTH; ++level) {
    // Flipping bit 0 gives the sibling: position 5 uses siblings 4, 3 and 0 at levels 0, 1 and 2.
    const std::uint32_t sibling = (position >> level) ^ 1u;
    // A sibling with no leaves under it is the empty subtree root of that level.
    path.siblings[level] = tree.stored_node(level, sibling).value_or(note_tree_empty_root(level));
  }
  return path;
}

TreeNode root_from_auth_path(const TreeNode& leaf, const AuthPath& path) {
  TreeNode current = leaf;
  for (unsigned level = 0; level < NOTE_TREE_DEPTH; ++level) {
    const TreeNode& sibling = path.siblings[level];
    current = ((path.position >> level) & 1u) ? note_tree_parent(level, sibling, current)
                                              : note_tree_parent(level, current, sibling);
  }
  return current;
}

void record_anchor(ShieldedPool& pool) {
  std::string root = to_hex(tree_root(pool.tree));
  // Skips a root equal to the newest one, so a change that adds no leaves does not push out older
  // anchors.
  if (!pool.recent_anchors.empty() && pool.recent_anchors.back() == root) return;
  pool.recent_anchors.push_back_bounded(std::move(root), MAX_RECENT_ANCHORS);
}

Result<void> apply_pool_effects(ShieldedPool& pool, const Transaction& transaction, const TransactionCheck& check,
                                const NoteCommitmentTree* tree_after) {
  const BundleEffects& effects = transaction.bundle.effects;
  // Cheap state rules run first: the anchor, then the nullifiers, checked both against the pool
  // and within this transaction.
  if (!pool.recent_anchors.contains(effects.anchor)) return fail("unknown/expired anchor");

  std::set<std::string_view> spending;
  for (const auto& action : effects.actions) {
    if (pool.spent_nullifiers.contains(action.nullifier)) return fail("duplicate nullifier / double spend");
    if (!spending.insert(action.nullifier).second) return fail("duplicate nullifier / double spend");
  }

  // The costly stateless check runs only after the state rules have passed.
  if (auto checked = check(transaction); !checked) return fail(checked.error());

  const std::int64_t vb = effects.value_balance;
  const std::uint64_t v = pool.pool_value;
  std::uint64_t new_value = 0;
  // A non-negative vb leaves the pool: v 5 with vb 7 fails as an underflow.
  if (vb >= 0) {
    const auto out = static_cast<std::uint64_t>(vb);
    if (v < out) return fail("pool underflow");
    new_value = v - out;
  } else {
    // |vb| without overflow, also for the most negative value.
    const std::uint64_t in = std::uint64_t{0} - static_cast<std::uint64_t>(vb);
    const auto sum = checked_add(v, in);
    if (!sum) return fail("pool overflow");
    new_value = *sum;
  }
  if (new_value > MAX_SUPPLY_ATOMS) return fail("pool exceeds cap");

  NoteCommitmentTree tree;
  // A tree computed ahead is used when its size equals the current size plus one leaf per action;
  // otherwise the commitments are appended here.
  if (tree_after != nullptr && tree_after->size() == pool.tree.size() + effects.actions.size()) {
    tree = *tree_after;
  } else {
    std::vector<std::string_view> commitments;
    commitments.reserve(effects.actions.size());
    for (const auto& action : effects.actions) commitments.push_back(action.commitment);
    tree = pool.tree;  // shares structure; the original stays intact
    if (auto appended = append_note_commitments(tree, commitments); !appended) return fail(appended.error());
  }

  // Every failure has already returned, so the pool changes only here, all at once.
  pool.tree = std::move(tree);
  pool.pool_value = new_value;
  for (const auto& nullifier : spending) pool.spent_nullifiers.insert(std::string(nullifier));
  return {};
}

}  // namespace zuv
