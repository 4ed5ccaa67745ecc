#pragma once
// The stateless check of a transaction: network and fee, the rules of its
// operation, the value balance the operation requires, a shielding
// transaction's Ed25519 funding signature, bundle decoding, and the bundle's
// spend and binding signatures and proof. Chain-dependent rules (anchor,
// nullifiers, pool value, funding account) belong to the callers.
//
// The signatures and the proof dominate the cost, and one transaction is
// checked many times (mempool, block, replay, the wallet that built it), so a
// process-wide set remembers the ids of transactions that passed; for those
// the RedPallas signatures and the proof are skipped, every other rule runs.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "core/records/records.hpp"
#include "orchard/bundle.hpp"

namespace zuv {

class VerifiedTransactionCache {
 public:
  static constexpr std::size_t CAPACITY = 1024;

  // Counts a hit when the id is present.
  [[nodiscard]] bool contains(const std::string& id);
  // The same without counting a hit: for a look ahead of the check itself.
  [[nodiscard]] bool remembers(const std::string& id) const;
  // When full, the smallest id goes first (no age is kept), even if `id` is
  // smaller still.
  void insert(std::string id);

  [[nodiscard]] std::size_t size() const;
  // Checks that ended at a remembered id.
  [[nodiscard]] std::uint64_t hits() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> ids_;  // byte order of the hex texts = order of the digests
  std::uint64_t hits_ = 0;
};

// The one cache of the process, made on first use.
[[nodiscard]] VerifiedTransactionCache& verified_transaction_cache();

// Uses the process-wide cache.
[[nodiscard]] Result<void> check_transaction(const Transaction& transaction);
// The same against a given cache, so a test can watch one of its own.
[[nodiscard]] Result<void> check_transaction(const Transaction& transaction, VerifiedTransactionCache& cache);

// The proofs of many transactions (a block, a run of a replayed chain)
// checked as one batch ahead of their checks: true where the proof is known
// to hold, so the check may pass it over. Left false, and so checked in its
// place: bundles that do not decode, transactions the cache remembers, and
// every one from the first refused proof on. The checks still run in their
// order and give their own errors; the batch only saves work.
[[nodiscard]] std::vector<bool> verify_proofs_ahead(std::span<const Transaction* const> transactions,
                                                    const VerifiedTransactionCache& cache);
// check_transaction with the proof passed over when `proof_holds`.
[[nodiscard]] Result<void> check_transaction(const Transaction& transaction, VerifiedTransactionCache& cache,
                                             bool proof_holds);

// The same check for a transaction whose bundle was decoded already:
// `decoded` is decode_bundle of its bundle (the bundle or the decoding's
// error). The rules run in the same order, the decoding's error standing
// where decoding stands; a replay decodes each bundle once this way and
// hands it on to a wallet's scan.
[[nodiscard]] Result<void> check_transaction_decoded(const Transaction& transaction,
                                                     const Result<orchard::Bundle>& decoded,
                                                     VerifiedTransactionCache& cache, bool proof_holds = false);

// The binding signature's key and the proof check of a decoded bundle.
using orchard::binding_verification_key;
using orchard::verify_bundle_proof;

}  // namespace zuv
