#pragma once
// Bounded memories of posted bodies whose own check failed, keyed by a hash
// of the whole body: a transaction whose stateless check (signatures,
// proof, the rules that need no chain) failed, and a block whose proof of
// work or one of whose transactions' stateless checks failed. That verdict
// depends on the bytes alone, so a repeated body is refused again without
// running the verifier. Nothing that depends on the node's state is
// remembered: a full pool, an unknown anchor, a spent nullifier or a tip
// that moved may change with the next block, and the rules that check them
// still run for every post, before the remembered verdict, in the order an
// unremembered post meets them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/error.hpp"

namespace zuv::node {

using BodyKey = std::array<std::uint8_t, 32>;

// BLAKE2b-256 of the body's bytes.
BodyKey body_key_of(std::string_view body);

template <class Verdict>
class RefusedBodies {
 public:
  using Key = BodyKey;

  static constexpr std::size_t kDefaultCapacity = 1024;

  explicit RefusedBodies(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  static Key key_of(std::string_view body) { return body_key_of(body); }

  // The remembered refusal of this body, if any; a hit makes it the newest.
  std::optional<Verdict> find(const Key& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second.place);
    return it->second.refusal;
  }

  // Remembers a refusal; past the capacity the least recently used goes.
  void remember(const Key& key, Verdict refusal) {
    if (capacity_ == 0) return;
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      it->second.refusal = std::move(refusal);
      order_.splice(order_.begin(), order_, it->second.place);
      return;
    }
    if (entries_.size() >= capacity_) {
      entries_.erase(order_.back());
      order_.pop_back();
    }
    order_.push_front(key);
    entries_.emplace(key, Entry{std::move(refusal), order_.begin()});
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct KeyHash {
    // The key is a cryptographic hash already: any eight of its bytes spread well.
    std::size_t operator()(const Key& k) const {
      std::size_t h = 0;
      std::memcpy(&h, k.data(), sizeof h);
      return h;
    }
  };
  using Order = std::list<Key>;  // most recently used first
  struct Entry {
    Verdict refusal;
    typename Order::iterator place;
  };

  std::size_t capacity_;
  mutable std::mutex mutex_;
  Order order_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
};

// A transaction body's refusal by its stateless check.
using RefusedTransactions = RefusedBodies<Error>;

// What a block body showed of itself when it was refused: whether its proof
// of work holds, and, when it does, the first of its transactions whose
// stateless check failed (those before it passed theirs) and that refusal.
struct BlockRefusal {
  bool proof_of_work = false;
  std::size_t failing = 0;
  Error refusal;
};
using RefusedBlocks = RefusedBodies<BlockRefusal>;

}  // namespace zuv::node
