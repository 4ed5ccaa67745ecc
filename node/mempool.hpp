#pragma once
// The pool of transactions waiting for a block: at most 64, no two with the
// same id, all applicable in pool order on top of the chain state. Besides
// the transactions it keeps the chain state after all of them, so admitting
// one more applies that one alone instead of replaying the whole pool: the
// pool's transactions applied in order to its base always give that state,
// and apply_transaction depends on nothing else.
#include <boost/iterator/indirect_iterator.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "core/consensus/chain_state.hpp"
#include "core/consensus/shielded_pool.hpp"
#include "core/records/records.hpp"

namespace zuv::node {

inline constexpr std::size_t kMempoolLimit = 64;

class Mempool {
 public:
  using Entries = std::vector<std::shared_ptr<const Transaction>>;

  Mempool() = default;
  // An empty pool on top of `base`.
  explicit Mempool(ChainState base) : after_(std::move(base)) {}

  // Admits `transaction` (whose id is `id`) behind the pooled ones, or
  // refuses it ("mempool full/duplicate", or the rule it breaks on top of
  // the pool) and stays as it was.
  Result<void> admit(Transaction transaction, std::string id, const TransactionCheck& check);

  // Empties the pool on top of a new base.
  void reset(ChainState base);

  // Takes these transactions as the pool without checking them or changing
  // the state after it: only for tests that need a pool no admission makes.
  void assume_unchecked(std::vector<Transaction> transactions);

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] const Transaction& operator[](std::size_t i) const { return *entries_[i]; }
  [[nodiscard]] const Transaction& front() const { return *entries_.front(); }
  [[nodiscard]] const std::string& id(std::size_t i) const { return ids_[i]; }
  [[nodiscard]] const std::vector<std::string>& ids() const { return ids_; }
  [[nodiscard]] auto begin() const { return boost::make_indirect_iterator(entries_.begin()); }
  [[nodiscard]] auto end() const { return boost::make_indirect_iterator(entries_.end()); }
  // Shared with published views of the node; the transactions never change.
  [[nodiscard]] const Entries& entries() const { return entries_; }
  [[nodiscard]] const ChainState& state_after() const { return after_; }

 private:
  Entries entries_;
  std::vector<std::string> ids_;
  ChainState after_;
};

}  // namespace zuv::node
