#include "node/refused_transactions.hpp"

#include <sodium.h>

#include <cstring>

namespace zuv::node {

RefusedTransactions::Key RefusedTransactions::key_of(std::string_view body) {
  Key key{};
  crypto_generichash(key.data(), key.size(), reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                     nullptr, 0);
  return key;
}

std::size_t RefusedTransactions::KeyHash::operator()(const Key& k) const {
  // The key is a cryptographic hash already: any eight of its bytes spread well.
  std::size_t h = 0;
  std::memcpy(&h, k.data(), sizeof h);
  return h;
}

std::optional<Error> RefusedTransactions::find(const Key& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second.place);
  return it->second.refusal;
}

void RefusedTransactions::remember(const Key& key, Error refusal) {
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

std::size_t RefusedTransactions::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace zuv::node
