#pragma once
// The shielded pool: every note commitment in a depth-32 Merkle tree, the roots
// recent blocks left behind (the only anchors a transaction may name), the
// spent nullifiers and the value the pool holds. All of it is built from
// structure-sharing containers: copying a pool is cheap and changing a copy
// leaves the original untouched.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "core/consensus/note_tree_hash.hpp"
#include "core/consensus/persistent.hpp"
#include "core/records/records.hpp"

namespace zuv {

inline constexpr std::uint32_t MAX_NOTE_COMMITMENTS = 65'536;
inline constexpr std::size_t MAX_RECENT_ANCHORS = 100;

// The tree of n leaves as the nodes that no later leaf changes and the few
// that the next one will. `complete[l]` holds node (l, i) for every i below
// n >> l: those whose subtree is full, the leaves at level 0. `partial[l]`
// is node (l, n >> l) when n is not a multiple of 2^l: the rightmost node
// of level l that has leaves below it and room for more (the root, level
// 32, whenever n > 0); zero elsewhere. Every node with a leaf below it is
// thus one or the other, with the value the whole tree of n leaves gives
// it, so roots and paths are those of the tree that stores every node.
//
// An append adds the leaf and the complete nodes it finishes (one hash on
// average); the partial nodes, up to one per level, are worked out again
// once per batch of appends (a transaction's), not once per leaf.
struct NoteCommitmentTree {
  std::array<PersistentVector<TreeNode>, NOTE_TREE_DEPTH> complete;
  std::array<TreeNode, NOTE_TREE_DEPTH + 1> partial{};

  // Number of leaves; the position the next commitment takes.
  [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(complete[0].size()); }
  // The commitment text at `position` (below size()).
  [[nodiscard]] std::string leaf(std::uint32_t position) const;
  // The current value of node (level, index) when some leaf lies below it;
  // nothing for a node over empty positions only (its value is then the
  // empty root of its level).
  [[nodiscard]] std::optional<TreeNode> stored_node(unsigned level, std::uint32_t index) const;

  bool operator==(const NoteCommitmentTree&) const = default;
};

struct AuthPath {
  std::uint32_t position = 0;
  std::array<TreeNode, NOTE_TREE_DEPTH> siblings{};  // level 0 first
};

// Oldest root at the front, newest at the back; the texts are shared between
// copies until one of them records a new root.
class AnchorQueue {
 public:
  [[nodiscard]] std::size_t size() const { return items_ ? items_->size() : 0; }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] const std::string& front() const { return items_->front(); }
  [[nodiscard]] const std::string& back() const { return items_->back(); }
  [[nodiscard]] const std::string& operator[](std::size_t i) const { return (*items_)[i]; }
  [[nodiscard]] bool contains(std::string_view text) const;
  // Appends, then drops the oldest entries beyond `limit`.
  void push_back_bounded(std::string text, std::size_t limit);

  bool operator==(const AnchorQueue& o) const;

 private:
  std::shared_ptr<const std::deque<std::string>> items_;
};

struct ShieldedPool {
  NoteCommitmentTree tree;
  AnchorQueue recent_anchors;
  PersistentSet<std::string> spent_nullifiers;
  std::uint64_t pool_value = 0;

  bool operator==(const ShieldedPool&) const = default;
};

// The stateless verification of a transaction (network, fee, operation rules,
// value balance, signatures, proof) that the pool runs on every transaction.
using TransactionCheck = std::function<Result<void>(const Transaction&)>;
[[nodiscard]] const TransactionCheck& default_transaction_check();
// True for default_transaction_check() and its copies.
[[nodiscard]] bool is_default_transaction_check(const TransactionCheck& check);

// Empty tree, its root the only recent anchor, nothing spent, value 0.
[[nodiscard]] ShieldedPool empty_pool_state();

// The current root: the stored (32, 0), or the empty root of level 32.
[[nodiscard]] TreeNode tree_root(const NoteCommitmentTree& tree);

// Appends one commitment text; gives its position. On error the tree is unchanged.
[[nodiscard]] Result<std::uint32_t> append_note_commitment(NoteCommitmentTree& tree, std::string_view commitment);

// Appends several in order, working out the partial nodes once at the end;
// gives the first one's position. On error the tree is unchanged.
[[nodiscard]] Result<std::uint32_t> append_note_commitments(NoteCommitmentTree& tree,
                                                            std::span<const std::string_view> commitments);

// For a replay that works out the trees of transactions ahead of applying
// them: a transaction's commitments added as complete nodes only (false,
// with the tree unchanged, when append_note_commitments would refuse one),
// and the partial nodes worked out afterwards. The two together give what
// append_note_commitments gives.
[[nodiscard]] bool push_note_commitments(NoteCommitmentTree& tree, std::span<const std::string_view> commitments);
void finish_note_commitments(NoteCommitmentTree& tree);

// The tree built from a whole list of commitments at once, identical to
// appending them one by one; equal neighbouring pairs are hashed once.
[[nodiscard]] Result<NoteCommitmentTree> note_tree_from_commitments(std::span<const TreeNode> commitments);

// Siblings from the leaf up to the root, for a position below the leaf count.
[[nodiscard]] Result<AuthPath> note_auth_path(const NoteCommitmentTree& tree, std::uint32_t position);

// The root that `path` leads to from `leaf`.
[[nodiscard]] TreeNode root_from_auth_path(const TreeNode& leaf, const AuthPath& path);

// Remembers the current root as an anchor (once per block, after its transactions).
void record_anchor(ShieldedPool& pool);

// Checks the anchor and nullifiers, verifies the transaction, moves the pool's
// value and appends its commitments; the pool changes only on success.
// `tree_after`, when given, is the pool's tree with this transaction's
// commitments appended, worked out ahead by the caller; it takes the place
// of the appends when its size says it fits.
[[nodiscard]] Result<void> apply_pool_effects(ShieldedPool& pool, const Transaction& transaction,
                                              const TransactionCheck& check = default_transaction_check(),
                                              const NoteCommitmentTree* tree_after = nullptr);

}  // namespace zuv
