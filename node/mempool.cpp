/*
 * Keeps the waiting transactions in step with the chain state after them: admission applies one
 * transaction to a copy of that state and commits the copy only on success.
 */
#include "node/mempool.hpp"

#include <algorithm>

#include "core/consensus/apply_transaction.hpp"
#include "core/consensus/transaction_id.hpp"

namespace zuv::node {

Result<void> Mempool::admit(Transaction transaction, std::string id, const TransactionCheck& check) {
  // A full pool and a repeated id are refused with the same text.
  if (entries_.size() >= kMempoolLimit) return fail("mempool full/duplicate");
  if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return fail("mempool full/duplicate");
  ChainState scratch = after_;  // cheap: the containers share structure
  if (auto r = apply_transaction(scratch, transaction, check); !r) return fail(r.error());
  // Committing only here leaves a refused transaction without any effect on the pool.
  after_ = std::move(scratch);
  entries_.push_back(std::make_shared<const Transaction>(std::move(transaction)));
  ids_.push_back(std::move(id));
  return {};
}

void Mempool::reset(ChainState base) {
  entries_.clear();
  ids_.clear();
  after_ = std::move(base);
}

void Mempool::assume_unchecked(std::vector<Transaction> transactions) {
  entries_.clear();
  ids_.clear();
  for (Transaction& t : transactions) {
    // Ids are computed here rather than taken from the caller.
    ids_.push_back(transaction_id(t));
    entries_.push_back(std::make_shared<const Transaction>(std::move(t)));
  }
}

}  // namespace zuv::node
