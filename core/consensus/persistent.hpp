/*
 * Supplies three containers built from immutable nodes, whose copies share every node through
 * shared_ptr to const. A change rebuilds the nodes on the path from the root to the touched
 * element and installs a new root, leaving other copies on the old nodes. PersistentVector is a
 * 32-way trie indexed by 5-bit groups of the position. PersistentMap is an AVL tree rebuilt along
 * the search path, and PersistentSet stores an empty value in such a map.
 */
#pragma once
// Containers whose copies share structure: copying one costs a few pointer
// copies, and a change copies only the path it touches. The chain state is
// built from them so a block or transaction can work on a private copy and be
// dropped on failure without copying the whole note tree or account table.
// A value may be read from several threads; changing one copy never affects
// another.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zuv {

// Indexable sequence: read, overwrite and append by index.
template <class T>
class PersistentVector {
 public:
  PersistentVector() = default;

  // Built in one pass, without per-element path copies.
  static PersistentVector from_vector(std::vector<T> values) {
    PersistentVector v;
    v.size_ = values.size();
    if (values.empty()) return v;
    std::vector<std::shared_ptr<const Node>> level;
    // Leaves take 32 values each; the last one may hold fewer.
    for (std::size_t i = 0; i < values.size(); i += kWidth) {
      auto leaf = std::make_shared<Node>();
      const std::size_t end = std::min(values.size(), i + kWidth);
      leaf->values.assign(std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(i)),
                          std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(end)));
      level.push_back(std::move(leaf));
    }
    // Groups 32 nodes under each parent until one node remains, adding 5 to shift_ per level. For
    // example, 1000 values make 32 leaves, then one root, with shift_ 5.
    while (level.size() > 1) {
      std::vector<std::shared_ptr<const Node>> up;
      for (std::size_t i = 0; i < level.size(); i += kWidth) {
        auto inner = std::make_shared<Node>();
        const std::size_t end = std::min(level.size(), i + kWidth);
        inner->children.assign(level.begin() + static_cast<std::ptrdiff_t>(i),
                               level.begin() + static_cast<std::ptrdiff_t>(end));
        up.push_back(std::move(inner));
      }
      level = std::move(up);
      v.shift_ += kBits;
    }
    v.root_ = std::move(level.front());
    return v;
  }

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  // `i` must be below size().
  [[nodiscard]] const T& operator[](std::size_t i) const {
    const Node* node = root_.get();
    // Takes 5 bits of i per inner level, starting from the top. With shift_ 5 and i 70, the child
    // is 70>>5 = 2, then the leaf slot is 70 & 31 = 6.
    for (unsigned s = shift_; s > 0; s -= kBits) node = node->children[(i >> s) & kMask].get();
    return node->values[i & kMask];
  }

  // `i` must be below size().
  void set(std::size_t i, T value) { root_ = set_in(root_, shift_, i, std::move(value)); }

  void push_back(T value) {
    // An empty vector gets a single leaf as its root, with shift_ 0.
    if (!root_) {
      auto leaf = std::make_shared<Node>();
      leaf->values.push_back(std::move(value));
      root_ = std::move(leaf);
      size_ = 1;
      return;
    }
    // The trie holds at most 2^(shift_+5) values. At that size the old root becomes child 0 of a
    // new root; for example, 32 values at shift_ 0 move to shift_ 5.
    if (size_ == (std::size_t{1} << (shift_ + kBits))) {  // full: grow a level
      auto top = std::make_shared<Node>();
      top->children.push_back(root_);
      root_ = std::move(top);
      shift_ += kBits;
    }
    // push_in copies only the rightmost path; size_ is the new element's index.
    root_ = push_in(root_, shift_, size_, std::move(value));
    ++size_;
  }

  bool operator==(const PersistentVector& o) const {
    if (size_ != o.size_) return false;
    // A shared root means equal contents, so the element walk is skipped.
    if (root_ == o.root_) return true;
    for (std::size_t i = 0; i < size_; ++i) {
      if (!((*this)[i] == o[i])) return false;
    }
    return true;
  }

 private:
  static constexpr unsigned kBits = 5;
  static constexpr std::size_t kWidth = std::size_t{1} << kBits;
  static constexpr std::size_t kMask = kWidth - 1;

  struct Node {
    std::vector<std::shared_ptr<const Node>> children;  // inner nodes only
    std::vector<T> values;                              // leaves only
  };

  static std::shared_ptr<const Node> set_in(const std::shared_ptr<const Node>& node, unsigned shift, std::size_t i,
                                            T value) {
    // Each node on the path is copied and its slot replaced; siblings stay shared with the old
    // tree.
    auto copy = std::make_shared<Node>(*node);
    if (shift == 0) {
      copy->values[i & kMask] = std::move(value);
    } else {
      auto& child = copy->children[(i >> shift) & kMask];
      child = set_in(child, shift - kBits, i, std::move(value));
    }
    return copy;
  }

  static std::shared_ptr<const Node> push_in(const std::shared_ptr<const Node>& node, unsigned shift, std::size_t i,
                                             T value) {
    // A null node is a slot just opened on the rightmost edge, so a fresh node is built.
    auto copy = node ? std::make_shared<Node>(*node) : std::make_shared<Node>();
    if (shift == 0) {
      copy->values.push_back(std::move(value));
    } else {
      const std::size_t idx = (i >> shift) & kMask;
      // The index equals the child count when i starts a new subtree: at shift 5 and i 32, idx 1
      // opens child 1.
      if (idx == copy->children.size()) copy->children.emplace_back();
      auto& child = copy->children[idx];
      child = push_in(child, shift - kBits, i, std::move(value));
    }
    return copy;
  }

  std::shared_ptr<const Node> root_;
  std::size_t size_ = 0;
  unsigned shift_ = 0;  // kBits times the number of inner levels
};

// Ordered map (a balanced search tree with path copying).
template <class K, class V, class Less = std::less<>>
class PersistentMap {
 public:
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  template <class Key>
  [[nodiscard]] const V* find(const Key& key) const {
    const Node* n = root_.get();
    while (n) {
      // Less defaults to std::less<>, which is transparent, so a key of another comparable type (a
      // string_view for string keys) is found without building a K.
      if (Less{}(key, n->key)) {
        n = n->left.get();
      } else if (Less{}(n->key, key)) {
        n = n->right.get();
      } else {
        return &n->value;
      }
    }
    return nullptr;
  }

  template <class Key>
  [[nodiscard]] bool contains(const Key& key) const {
    return find(key) != nullptr;
  }

  // Inserts or replaces; returns true when the key was new.
  bool insert_or_assign(const K& key, V value) {
    bool added = false;
    // insert sets added only where it reaches an empty slot; a replaced key leaves size_
    // unchanged.
    root_ = insert(root_, key, std::move(value), added);
    if (added) ++size_;
    return added;
  }

  // Calls f(key, value) in key order.
  template <class F>
  void for_each(F&& f) const {
    // An explicit stack replaces recursion for the in-order walk.
    std::vector<const Node*> stack;
    const Node* n = root_.get();
    while (n || !stack.empty()) {
      while (n) {
        stack.push_back(n);
        n = n->left.get();
      }
      n = stack.back();
      stack.pop_back();
      f(n->key, n->value);
      n = n->right.get();
    }
  }

  bool operator==(const PersistentMap& o) const {
    if (size_ != o.size_) return false;
    // Both maps are flattened in key order and compared pairwise; equal sizes keep the indices
    // aligned.
    std::vector<std::pair<const K*, const V*>> a, b;
    for_each([&](const K& k, const V& v) { a.emplace_back(&k, &v); });
    o.for_each([&](const K& k, const V& v) { b.emplace_back(&k, &v); });
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!(*a[i].first == *b[i].first) || !(*a[i].second == *b[i].second)) return false;
    }
    return true;
  }

 private:
  struct Node;
  using Ptr = std::shared_ptr<const Node>;
  struct Node {
    K key;
    V value;
    Ptr left, right;
    int height = 1;
  };

  static int height(const Ptr& n) { return n ? n->height : 0; }

  static Ptr make(const K& key, V value, Ptr left, Ptr right) {
    auto n = std::make_shared<Node>();
    n->key = key;
    n->value = std::move(value);
    // Height is one more than the taller child, with an absent child counting 0.
    n->height = 1 + std::max(height(left), height(right));
    n->left = std::move(left);
    n->right = std::move(right);
    return n;
  }

  // Rebuilds a node whose subtrees differ in height by at most 2.
  static Ptr balance(const K& key, V value, Ptr left, Ptr right) {
    const int hl = height(left), hr = height(right);
    // Left side too tall: a single right rotation when the left child leans left or is even,
    // otherwise a double rotation through left->right.
    if (hl > hr + 1) {
      if (height(left->left) >= height(left->right)) {
        return make(left->key, left->value, left->left, make(key, std::move(value), left->right, std::move(right)));
      }
      const Node& lr = *left->right;
      return make(lr.key, lr.value, make(left->key, left->value, left->left, lr.left),
                  make(key, std::move(value), lr.right, std::move(right)));
    }
    // Mirror image for a right side that is too tall.
    if (hr > hl + 1) {
      if (height(right->right) >= height(right->left)) {
        return make(right->key, right->value, make(key, std::move(value), std::move(left), right->left),
                    right->right);
      }
      const Node& rl = *right->left;
      return make(rl.key, rl.value, make(key, std::move(value), std::move(left), rl.left),
                  make(right->key, right->value, rl.right, right->right));
    }
    return make(key, std::move(value), std::move(left), std::move(right));
  }

  static Ptr insert(const Ptr& n, const K& key, V value, bool& added) {
    if (!n) {
      added = true;
      return make(key, std::move(value), nullptr, nullptr);
    }
    // Each level on the search path is rebuilt and rebalanced on the way back up, so one insertion
    // copies O(log n) nodes.
    if (Less{}(key, n->key)) return balance(n->key, n->value, insert(n->left, key, std::move(value), added), n->right);
    if (Less{}(n->key, key)) return balance(n->key, n->value, n->left, insert(n->right, key, std::move(value), added));
    // Equal key: the node is rebuilt with the new value and the same children, leaving `added`
    // false.
    return make(n->key, std::move(value), n->left, n->right);
  }

  Ptr root_;
  std::size_t size_ = 0;
};

// Ordered set on top of the map.
template <class K, class Less = std::less<>>
class PersistentSet {
 public:
  [[nodiscard]] std::size_t size() const { return map_.size(); }
  [[nodiscard]] bool empty() const { return map_.empty(); }
  template <class Key>
  [[nodiscard]] bool contains(const Key& key) const {
    return map_.contains(key);
  }
  bool insert(const K& key) { return map_.insert_or_assign(key, Unit{}); }
  template <class F>
  void for_each(F&& f) const {
    map_.for_each([&](const K& k, const Unit&) { f(k); });
  }
  bool operator==(const PersistentSet& o) const { return map_ == o.map_; }

 private:
  // An empty value, so the map's equality and insert work unchanged for sets.
  struct Unit {
    bool operator==(const Unit&) const = default;
  };
  PersistentMap<K, Unit, Less> map_;
};

}  // namespace zuv
