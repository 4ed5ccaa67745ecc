#pragma once
// A bounded memory of posted transaction bodies whose stateless check
// (signatures, proof, the rules that need no chain) failed, keyed by a hash
// of the whole body. That verdict depends on the bytes alone, so a repeated
// body is refused again without running the verifier. Nothing that depends
// on the node's state is remembered: a full pool, an unknown anchor or a
// spent nullifier may change with the next block, and the rules that check
// them still run for every post, before the remembered verdict, in the order
// an unremembered post meets them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/error.hpp"

namespace zuv::node {

class RefusedTransactions {
 public:
  using Key = std::array<std::uint8_t, 32>;

  static constexpr std::size_t kDefaultCapacity = 1024;

  explicit RefusedTransactions(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // BLAKE2b-256 of the body's bytes.
  static Key key_of(std::string_view body);

  // The remembered refusal of this body, if any; a hit makes it the newest.
  std::optional<Error> find(const Key& key);
  // Remembers a refusal; past the capacity the least recently used goes.
  void remember(const Key& key, Error refusal);

  std::size_t size() const;

 private:
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  using Order = std::list<Key>;  // most recently used first
  struct Entry {
    Error refusal;
    Order::iterator place;
  };

  std::size_t capacity_;
  mutable std::mutex mutex_;
  Order order_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
};

}  // namespace zuv::node
