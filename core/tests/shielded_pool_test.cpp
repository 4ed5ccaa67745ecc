/*
 * Tests the note commitment tree and the shielded pool state. The tree's empty root is checked
 * against a shared vectors file. Appends, one at a time or in batches, are compared with a plain
 * all-node tree built here: stored nodes, roots and authentication paths must match. Malformed
 * commitments must be refused. Pool tests cover anchor recording, the order in which
 * apply_pool_effects refuses a transaction, and that a refusal leaves the pool equal to its
 * earlier copy. A replay's track (push_note_commitments, then finish_note_commitments) must give
 * the same tree as appending.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/consensus/shielded_pool.hpp"
#include "core/tests/consensus_fixture.hpp"

namespace zuv {
namespace {

using testing::accept_all;
using testing::commitments;
using testing::empty_root_hex;
using testing::nullifiers;
using testing::pool_transaction;
using testing::small_node;
using testing::small_node_hex;

// The last "..."-quoted 64-digit hex text of the shared empty-roots vectors.
std::string last_empty_root_in_vectors() {
  // Reads the whole file into one string. A missing file gives empty text, so the function returns
  // an empty string and the size check in the test fails.
  std::ifstream in(std::string(ZUV_TEST_DATA_DIR) + "/orchard_empty_roots.json");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::string last;
  // Each pass finds an opening quote, then its closing quote, and resumes after the closing one,
  // so a closing quote is never taken as the next opening. Keys are quoted too, but only 64-digit
  // lowercase hex tokens are kept, and each later one replaces the earlier.
  for (std::size_t i = 0; (i = text.find('"', i)) != std::string::npos;) {
    const std::size_t j = text.find('"', i + 1);
    // An unmatched quote ends the scan with whatever was found before it.
    if (j == std::string::npos) break;
    const std::string token = text.substr(i + 1, j - i - 1);
    if (token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string::npos) last = token;
    i = j + 1;
  }
  return last;
}

TEST(NoteCommitmentTree, EmptyRootIsTheProtocolsLevel32Root) {
  const std::string expected = last_empty_root_in_vectors();
  ASSERT_EQ(expected.size(), 64u);
  // A default-constructed tree has no leaves, so its root is the empty root at full depth.
  EXPECT_EQ(to_hex(tree_root(NoteCommitmentTree{})), expected);
  // A fresh pool starts with the empty tree's root as its one anchor, zero value and no spent
  // nullifiers.
  const ShieldedPool pool = empty_pool_state();
  ASSERT_EQ(pool.recent_anchors.size(), 1u);
  EXPECT_EQ(pool.recent_anchors.back(), expected);
  EXPECT_EQ(pool.pool_value, 0u);
  EXPECT_TRUE(pool.spent_nullifiers.empty());
}

TEST(NoteCommitmentTree, AppendsStorePathsThatLeadToTheRoot) {
  NoteCommitmentTree tree;
  for (std::uint32_t n = 0; n < 11; ++n) {
    // Positions come back in append order: the leaf appended as the n-th gets position n.
    const auto pos = append_note_commitment(tree, small_node_hex(100 + n));
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(*pos, n);
    // One stored node per leftmost position of each level.
    for (unsigned l = 0; l <= NOTE_TREE_DEPTH; ++l) {
      // The number of level-l nodes that cover n + 1 leaves, rounded up. For example, with 5
      // leaves at level 1: (5 + 2 - 1) >> 1 = 3, so nodes 0..2 must exist and node 3 must not. At
      // level 32 it is 1 for every n here, so the root sits at index 0.
      const std::size_t want = ((n + 1) + (std::size_t{1} << l) - 1) >> l;
      ASSERT_TRUE(tree.stored_node(l, static_cast<std::uint32_t>(want - 1)).has_value()) << "level " << l;
      ASSERT_FALSE(tree.stored_node(l, static_cast<std::uint32_t>(want)).has_value()) << "level " << l;
    }
    // Earlier leaves' paths still lead to the current root (all of them at the end).
    for (std::uint32_t p = 0; p <= n; p += (n == 10 ? 1 : n + 1)) {
      const auto path = note_auth_path(tree, p);
      ASSERT_TRUE(path.has_value());
      EXPECT_EQ(root_from_auth_path(small_node(100 + p), *path), tree_root(tree)) << p << " of " << n;
      EXPECT_EQ(tree.leaf(p), small_node_hex(100 + p));
    }
    // Position n + 1 has not been appended yet, so it has no path.
    const auto beyond = note_auth_path(tree, n + 1);
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().message, "unknown note position");
  }
  // The same leaves built at once give the same tree, repeated leaves included.
  std::vector<TreeNode> leaves;
  for (std::uint32_t n = 0; n < 11; ++n) leaves.push_back(small_node(100 + n));
  // Building all leaves at once must equal the tree built by appending, with operator== comparing
  // the whole tree.
  EXPECT_EQ(*note_tree_from_commitments(leaves), tree);
  // Thirteen equal leaves, with a different one at position 6 so that order matters: both builds
  // must still agree.
  std::vector<TreeNode> repeated(13, small_node(9));
  repeated[6] = small_node(8);
  NoteCommitmentTree appended;
  for (const auto& leaf : repeated) ASSERT_TRUE(append_note_commitment(appended, to_hex(leaf)).has_value());
  EXPECT_EQ(*note_tree_from_commitments(repeated), appended);
}

// The tree that stores every node and hashes a new leaf's whole path up to
// the root (32 hashes per append): the plain form the frontier tree must
// agree with.
class FullTree {
 public:
  // Builds each level bottom up. An odd last node is paired with that level's empty root. For
  // example, 5 leaves give 3 level-1 nodes, the third being parent(leaf 4, empty(0)), then 2 at
  // level 2, then 1 from level 3 up to level 32. With no leaves nothing is stored, and root()
  // falls back to the empty root.
  explicit FullTree(const std::vector<TreeNode>& leaves) {
    // Level by level: a node for each position with a leaf below it.
    std::vector<TreeNode> level = leaves;
    for (unsigned l = 0; l <= NOTE_TREE_DEPTH; ++l) {
      for (std::size_t i = 0; i < level.size(); ++i) nodes_[{l, static_cast<std::uint32_t>(i)}] = level[i];
      // The top level keeps its single node and has no parent to compute.
      if (l == NOTE_TREE_DEPTH) break;
      std::vector<TreeNode> up((level.size() + 1) / 2);
      for (std::size_t i = 0; i < up.size(); ++i) {
        up[i] = note_tree_parent(l, level[2 * i], 2 * i + 1 < level.size() ? level[2 * i + 1] : note_tree_empty_root(l));
      }
      level = std::move(up);
    }
    size_ = static_cast<std::uint32_t>(leaves.size());
  }

  // Walks from the new leaf to the root. At each level it stores the current node, pairs it with
  // sibling i ^ 1, and puts it on the right when i is odd. For example, the sixth leaf (i = 5)
  // hashes with stored leaf 4 as parent(0, leaf4, leaf5). At level 1, i = 2 has no sibling 3 yet,
  // so the level-1 empty root goes on its right.
  void append(const TreeNode& leaf) {
    TreeNode current = leaf;
    std::uint32_t i = size_++;
    for (unsigned l = 0; l < NOTE_TREE_DEPTH; ++l) {
      nodes_[{l, i}] = current;
      // A sibling that is not stored yet lies to the right of every leaf, so it is that level's
      // empty subtree root.
      const TreeNode sibling = node(l, i ^ 1u).value_or(note_tree_empty_root(l));
      current = (i & 1u) ? note_tree_parent(l, sibling, current) : note_tree_parent(l, current, sibling);
      i >>= 1;
    }
    // The loop stops below the root level, so the root is stored here at (32, 0).
    nodes_[{NOTE_TREE_DEPTH, 0}] = current;
  }

  std::optional<TreeNode> node(unsigned level, std::uint32_t index) const {
    const auto it = nodes_.find({level, index});
    if (it == nodes_.end()) return std::nullopt;
    return it->second;
  }
  TreeNode root() const { return node(NOTE_TREE_DEPTH, 0).value_or(note_tree_empty_root(NOTE_TREE_DEPTH)); }
  std::uint32_t size() const { return size_; }

 private:
  // Keyed by (level, index within the level).
  std::map<std::pair<unsigned, std::uint32_t>, TreeNode> nodes_;
  std::uint32_t size_ = 0;
};

// Random leaves appended in random batches (single appends and whole
// transactions' worth), from an empty tree and from one just short of 1,024
// leaves: after every batch the root, every stored node and the paths of
// random positions (all positions now and then) are those of the full tree.
// A second tree takes the same batches as a replay's track does (complete
// nodes pushed, partial nodes worked out after the batch) and equals the
// appended one after every batch.
TEST(NoteCommitmentTree, FrontierTreeEqualsTheFullTreeOnRandomAppends) {
  const unsigned seed = std::random_device{}();
  // The seed appears in every failure message, so a failing random run can be repeated.
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  auto random_leaf = [&] {
    TreeNode t{};
    // Each byte takes the low 8 bits of one draw.
    for (auto& b : t) b = static_cast<std::uint8_t>(rng());
    t[31] &= 0x3f;  // below 2^254, so a canonical field element
    return t;
  };
  // Starting at 1,021 leaves means the first batches cross 1,024 = 2^10, where a level-10 subtree
  // becomes complete.
  for (const std::size_t start : {std::size_t{0}, std::size_t{1021}}) {
    SCOPED_TRACE(::testing::Message() << "starting from " << start << " leaves");
    std::vector<TreeNode> leaves;
    for (std::size_t i = 0; i < start; ++i) leaves.push_back(random_leaf());
    auto frontier = note_tree_from_commitments(leaves);
    ASSERT_TRUE(frontier.has_value());
    // A copy that follows the replay's track, kept next to the frontier that is appended to
    // directly.
    NoteCommitmentTree pushed = *frontier;
    FullTree full(leaves);
    for (int batch = 0; batch < 30; ++batch) {
      // Each batch holds between 1 and 5 leaves.
      const std::size_t count = 1 + rng() % 5;
      std::vector<std::string> texts;
      for (std::size_t k = 0; k < count; ++k) {
        const TreeNode leaf = random_leaf();
        texts.push_back(to_hex(leaf));
        full.append(leaf);
      }
      // The views point into texts, which stays alive for the whole batch.
      const std::vector<std::string_view> views(texts.begin(), texts.end());
      // A one-leaf batch uses the single append half the time. Both forms return the first new
      // position. For example, starting at 1,021 with 3 leaves, full.size() is 1,024, so 1,021 is
      // expected.
      if (count == 1 && rng() % 2 == 0) {
        ASSERT_EQ(append_note_commitment(*frontier, texts[0]), full.size() - 1);
      } else {
        ASSERT_EQ(append_note_commitments(*frontier, views), full.size() - count);
      }
      // Pushing alone is not compared. Only after finish_note_commitments must the replayed tree
      // equal the appended one.
      ASSERT_TRUE(push_note_commitments(pushed, views));
      finish_note_commitments(pushed);
      ASSERT_EQ(pushed, *frontier) << "after " << full.size() << " leaves";
      ASSERT_EQ(frontier->size(), full.size());
      ASSERT_EQ(tree_root(*frontier), full.root()) << "after " << full.size() << " leaves";
      for (unsigned l = 0; l <= NOTE_TREE_DEPTH; ++l) {
        // The last index at level l is (size - 1) >> l. The value is widened to 64 bits because
        // shifting a 32-bit value by 32 is undefined. For example, with size 1,024 at level 3,
        // last is 127.
        const auto last = static_cast<std::uint32_t>(std::uint64_t{full.size() - 1} >> l);  // level 32: shift by 32
        // Checks up to two nodes before the last, the last, and one past it. The one past must be
        // absent in both trees, since nullopt equals nullopt.
        for (std::uint32_t i = last > 2 ? last - 2 : 0; i <= last + 1; ++i) {
          ASSERT_EQ(frontier->stored_node(l, i), full.node(l, i)) << "node (" << l << ", " << i << ") of " << full.size();
        }
      }
      // Batches 9, 19 and 29 check every position. Other batches check 8 random ones.
      const bool all = batch % 10 == 9;
      for (std::uint32_t k = 0; k < (all ? full.size() : 8u); ++k) {
        const std::uint32_t p = all ? k : static_cast<std::uint32_t>(rng() % full.size());
        const auto path = note_auth_path(*frontier, p);
        ASSERT_TRUE(path.has_value());
        for (unsigned l = 0; l < NOTE_TREE_DEPTH; ++l) {
          // The level-l sibling of position p is node (p >> l) ^ 1, or the empty root if it is not
          // stored. For example, p = 5 at level 1 gives index 3.
          ASSERT_EQ(path->siblings[l], full.node(l, (p >> l) ^ 1u).value_or(note_tree_empty_root(l)))
              << "position " << p << " level " << l << " of " << full.size();
        }
      }
    }
    // The same leaves built at once give the same tree.
    std::vector<TreeNode> all_leaves;
    // Collects every leaf from the full tree's level 0.
    for (std::uint32_t p = 0; p < full.size(); ++p) all_leaves.push_back(*full.node(0, p));
    // .value() throws if the bulk build fails, which fails the test.
    EXPECT_EQ(note_tree_from_commitments(all_leaves).value(), *frontier);
  }
}

TEST(NoteCommitmentTree, RefusedCommitmentsLeaveTheTreeUnchanged) {
  NoteCommitmentTree tree;
  ASSERT_TRUE(append_note_commitment(tree, small_node_hex(1)).has_value());
  // A snapshot to compare with after each refusal.
  const NoteCommitmentTree before = tree;
  const TreeNode root = tree_root(tree);
  std::string upper = small_node_hex(0xab);
  upper[0] = 'A';
  // An uppercase digit and a 62-digit text are refused as hex. The last two cases are well-formed
  // hex but are refused as field encodings.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {upper, "noncanonical hex"},
      {small_node_hex(1).substr(2), "noncanonical hex"},
      // The Pallas base field modulus itself, and all ones: not below the modulus.
      {"01000000ed302d991bf94c09fc98462200000000000000000000000000000040", "invalid cryptographic encoding"},
      {std::string(64, 'f'), "invalid cryptographic encoding"},
  };
  for (const auto& [text, message] : cases) {
    const auto r = append_note_commitment(tree, text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message, message) << text;
    // The refused append changes neither the tree nor its root.
    EXPECT_EQ(tree, before);
    EXPECT_EQ(tree_root(tree), root);
    // A replay's track refuses the same texts, also after a good one in the
    // same transaction, and keeps its tree as it was.
    const std::string good = small_node_hex(2);
    // A good commitment followed by a bad one in one batch: the batch is refused and the good one
    // is not kept either.
    const std::string_view batch[2] = {good, text};
    EXPECT_FALSE(push_note_commitments(tree, batch)) << text;
    EXPECT_EQ(tree, before);
  }
  // One below the modulus is a field element.
  EXPECT_TRUE(append_note_commitment(tree, "00000000ed302d991bf94c09fc98462200000000000000000000000000000040").has_value());
}

TEST(ShieldedPool, RecordAnchorAddsOnlyNewRootsAndKeepsTheLatest100) {
  ShieldedPool pool = empty_pool_state();
  // The empty root is already the latest anchor, so it is not added again.
  record_anchor(pool);
  EXPECT_EQ(pool.recent_anchors.size(), 1u);  // same root: not repeated

  // Applying a transaction changes the tree but not the anchors. Recording twice afterwards adds
  // its new root only once.
  ASSERT_TRUE(apply_pool_effects(pool, pool_transaction(empty_root_hex(), nullifiers(1, 2), commitments(1, 2), -3),
                                 accept_all)
                  .has_value());
  record_anchor(pool);
  record_anchor(pool);
  ASSERT_EQ(pool.recent_anchors.size(), 2u);
  const std::string first_root = pool.recent_anchors.back();

  // The uppercase copy must differ from the root, otherwise the case test below proves nothing.
  std::string shouted = first_root;
  for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(shouted, first_root);

  // Each round records one further distinct root.
  std::uint64_t tag = 100;
  // Each round spends with the latest anchor and adds one new tagged commitment, so the root
  // changes before it is recorded.
  auto record_new_root = [&] {
    ASSERT_TRUE(apply_pool_effects(pool, pool_transaction(pool.recent_anchors.back(),
                                                          nullifiers(tag, 1), commitments(tag, 1), 0),
                                   accept_all)
                    .has_value());
    ++tag;
    record_anchor(pool);
  };
  // Works on a copy, so trying an anchor never changes the pool. Tag 9999 keeps its nullifiers
  // clear of those already spent.
  auto naming = [&](const std::string& anchor) {
    ShieldedPool copy = pool;
    return apply_pool_effects(copy, pool_transaction(anchor, nullifiers(9999, 2), commitments(9999, 2), 0), accept_all);
  };
  // 99 rounds make 101 roots: the empty root, first_root and 99 newer ones. Keeping 100 drops the
  // empty root and leaves first_root as the oldest.
  for (int i = 0; i < 99; ++i) record_new_root();
  EXPECT_EQ(pool.recent_anchors.size(), 100u);
  EXPECT_TRUE(naming(first_root).has_value()) << "99 newer roots: still an anchor";
  // Anchors match on exact text, so the uppercase form is unknown.
  const auto case_differs = naming(shouted);
  ASSERT_FALSE(case_differs.has_value());
  EXPECT_EQ(case_differs.error().message, "unknown/expired anchor");
  // One more root pushes first_root out of the 100.
  record_new_root();
  EXPECT_EQ(pool.recent_anchors.size(), 100u);
  const auto expired = naming(first_root);
  ASSERT_FALSE(expired.has_value()) << "100 newer roots: gone";
  EXPECT_EQ(expired.error().message, "unknown/expired anchor");
}

TEST(ShieldedPool, RefusalsLeaveNoTrace) {
  ShieldedPool base = empty_pool_state();
  // The base pool holds 4 units, with the first transaction's two nullifiers spent and its two
  // leaves in the tree.
  base.pool_value = 4;
  const std::string anchor = empty_root_hex();
  ASSERT_TRUE(apply_pool_effects(base, pool_transaction(anchor, nullifiers(1, 2), commitments(1, 2), 0), accept_all)
                  .has_value());
  const std::string spent = nullifiers(1, 2)[1];

  // A check that always fails. Cases that use it but still report another error show that this
  // error is found before the proof is checked.
  auto bad_proof = [](const Transaction&) -> Result<void> { return fail("invalid Halo2 proof: test"); };
  struct Case {
    Transaction tx;
    TransactionCheck check;
    std::uint64_t pool_value;
    std::string message;
    const char* why;
  };
  std::vector<std::string> repeated = nullifiers(2, 2);
  repeated[1] = repeated[0];
  // A positive value balance takes value out of the pool, and a negative one adds to it. For
  // example, 5 taken from 4 underflows. Adding MAX_SUPPLY_ATOMS to 4 passes the cap. UINT64_MAX -
  // 1 + 5 leaves 64 bits. A pool of 2^63 minus INT64_MIN would be 2^64. The last case refuses the
  // second commitment after the first was appended, and the pool must still be unchanged.
  const std::vector<Case> cases = {
      {pool_transaction(small_node_hex(5), nullifiers(2, 2), commitments(2, 2), 0), accept_all, 4,
       "unknown/expired anchor", "anchor never recorded"},
      {pool_transaction(anchor, repeated, commitments(2, 2), 0), bad_proof, 4,
       "duplicate nullifier / double spend", "one nullifier twice, checked before the proof"},
      {pool_transaction(anchor, {nullifiers(3, 1)[0], spent}, commitments(3, 2), 0), accept_all, 4,
       "duplicate nullifier / double spend", "a nullifier already spent"},
      {pool_transaction(anchor, nullifiers(4, 2), commitments(4, 2), 0), bad_proof, 4, "invalid Halo2 proof: test",
       "the check's error passes through"},
      {pool_transaction(anchor, nullifiers(5, 2), commitments(5, 2), 5), accept_all, 4, "pool underflow",
       "value balance 5 on a pool of 4"},
      {pool_transaction(anchor, nullifiers(6, 2), commitments(6, 2), -static_cast<std::int64_t>(MAX_SUPPLY_ATOMS)),
       accept_all, 4, "pool exceeds cap", "result above the cap"},
      {pool_transaction(anchor, nullifiers(7, 2), commitments(7, 2), -5), accept_all, UINT64_MAX - 1,
       "pool overflow", "the sum leaves 64 bits"},
      {pool_transaction(anchor, nullifiers(8, 2), commitments(8, 2), INT64_MIN), accept_all, UINT64_MAX / 2 + 1,
       "pool overflow", "the most negative value balance"},
      {pool_transaction(anchor, nullifiers(9, 2), {small_node_hex(3), std::string(64, 'f')}, 0), accept_all, 4,
       "invalid cryptographic encoding", "the second commitment is refused after the first was appended"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of base, with that case's pool value.
    ShieldedPool pool = base;
    pool.pool_value = c.pool_value;
    const ShieldedPool before = pool;
    const std::uint32_t leaves = pool.tree.size();
    const auto r = apply_pool_effects(pool, c.tx, c.check);
    ASSERT_FALSE(r.has_value()) << c.why;
    EXPECT_EQ(r.error().message, c.message) << c.why;
    // The whole pool, including tree, nullifiers and anchors, equals the copy taken before.
    EXPECT_EQ(pool, before) << c.why;
    EXPECT_EQ(pool.tree.size(), leaves) << c.why;
    for (const auto& a : c.tx.bundle.effects.actions) {
      // The already-spent nullifier is skipped because base holds it from the start.
      if (a.nullifier != spent) {
        EXPECT_FALSE(pool.spent_nullifiers.contains(a.nullifier)) << c.why;
      }
    }
  }
}

TEST(ShieldedPool, SuccessMovesValueAppendsInOrderAndSpends) {
  ShieldedPool pool = empty_pool_state();
  const auto tx = pool_transaction(empty_root_hex(), nullifiers(1, 4), commitments(1, 4), -5);
  // A value balance of -5 raises the pool from 0 to 5. The four commitments land at positions 0..3
  // in action order, and all four nullifiers are marked spent.
  ASSERT_TRUE(apply_pool_effects(pool, tx, accept_all).has_value());
  EXPECT_EQ(pool.pool_value, 5u);
  ASSERT_EQ(pool.tree.size(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(pool.tree.leaf(i), commitments(1, 4)[i]);
  EXPECT_EQ(pool.spent_nullifiers.size(), 4u);
  for (const auto& n : nullifiers(1, 4)) EXPECT_TRUE(pool.spent_nullifiers.contains(n));
  EXPECT_EQ(pool.recent_anchors.size(), 1u);  // anchors move only at block ends

  // The empty root is still an anchor because record_anchor was not called. A balance of 5 brings
  // the pool back to 0, and the tree grows to 6 leaves.
  const auto drain = pool_transaction(empty_root_hex(), nullifiers(2, 2), commitments(2, 2), 5);
  ASSERT_TRUE(apply_pool_effects(pool, drain, accept_all).has_value());
  EXPECT_EQ(pool.pool_value, 0u);
  EXPECT_EQ(pool.tree.size(), 6u);
}

TEST(ShieldedPool, TheNoteLimitRefusesWholeTransactions) {
  // One tree at the note limit and one two below it, both built in bulk from the same leaf.
  const std::vector<TreeNode> full(MAX_NOTE_COMMITMENTS, small_node(42));
  const auto full_tree = note_tree_from_commitments(full);
  ASSERT_TRUE(full_tree.has_value());
  const std::vector<TreeNode> almost(MAX_NOTE_COMMITMENTS - 2, small_node(42));
  const auto almost_tree = note_tree_from_commitments(almost);
  ASSERT_TRUE(almost_tree.has_value());

  struct Case {
    const NoteCommitmentTree* tree;
    std::size_t actions;
    const char* why;
  };
  // Either transaction would go past the limit, so it is refused whole rather than appending what
  // still fits.
  for (const auto& c : {Case{&*full_tree, 2, "65,536 leaves"}, Case{&*almost_tree, 4, "65,534 leaves, 4 actions"}}) {
    ShieldedPool pool = empty_pool_state();
    pool.tree = *c.tree;
    pool.pool_value = 10;
    // Records the loaded tree's root so that the transaction's anchor is accepted and the limit is
    // what refuses it.
    record_anchor(pool);
    const ShieldedPool before = pool;
    // A value balance of -1 would add 1, so a pool value still at 10 shows nothing was applied.
    const auto r = apply_pool_effects(
        pool, pool_transaction(pool.recent_anchors.back(), nullifiers(1, c.actions), commitments(1, c.actions), -1),
        accept_all);
    ASSERT_FALSE(r.has_value()) << c.why;
    EXPECT_EQ(r.error().message, "experimental note limit") << c.why;
    EXPECT_EQ(pool, before) << c.why;
    EXPECT_EQ(pool.tree.size(), c.tree->size()) << c.why;
    EXPECT_EQ(pool.pool_value, 10u) << c.why;
    EXPECT_TRUE(pool.spent_nullifiers.empty()) << c.why;
    // A replay's track stops at the same transaction.
    const auto texts = commitments(1, c.actions);
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    NoteCommitmentTree pushed = *c.tree;
    // The replay's push also refuses and leaves its copy untouched.
    EXPECT_FALSE(push_note_commitments(pushed, views)) << c.why;
    EXPECT_EQ(pushed, *c.tree) << c.why;
  }
  // Two more fit exactly.
  ShieldedPool pool = empty_pool_state();
  // A fresh pool still has the empty root as its anchor, which the transaction below names.
  pool.tree = *almost_tree;
  ASSERT_TRUE(apply_pool_effects(pool, pool_transaction(empty_root_hex(), nullifiers(2, 2), commitments(2, 2), 0),
                                 accept_all)
                  .has_value());
  EXPECT_EQ(pool.tree.size(), MAX_NOTE_COMMITMENTS);
  const auto texts = commitments(2, 2);
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  NoteCommitmentTree pushed = *almost_tree;
  ASSERT_TRUE(push_note_commitments(pushed, views));
  finish_note_commitments(pushed);
  EXPECT_EQ(pushed, pool.tree);
  // The path of the last position possible, hashed up from the small_node value given here, must
  // reproduce the root.
  const auto last = note_auth_path(pool.tree, MAX_NOTE_COMMITMENTS - 1);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(root_from_auth_path(small_node((2ULL << 16) | 2), *last), tree_root(pool.tree));
}

}  // namespace
}  // namespace zuv
