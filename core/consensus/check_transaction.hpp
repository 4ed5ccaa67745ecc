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
#include <string>

#include "common/error.hpp"
#include "core/records/records.hpp"
#include "orchard/bundle.hpp"

namespace zuv {

class VerifiedTransactionCache {
 public:
  static constexpr std::size_t CAPACITY = 1024;

  // Counts a hit when the id is present.
  [[nodiscard]] bool contains(const std::string& id);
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

// The same check for a transaction whose bundle was decoded already:
// `decoded` is decode_bundle of its bundle (the bundle or the decoding's
// error). The rules run in the same order, the decoding's error standing
// where decoding stands; a replay decodes each bundle once this way and
// hands it on to a wallet's scan.
[[nodiscard]] Result<void> check_transaction_decoded(const Transaction& transaction,
                                                     const Result<orchard::Bundle>& decoded,
                                                     VerifiedTransactionCache& cache);

// The binding signature's key and the proof check of a decoded bundle.
using orchard::binding_verification_key;
using orchard::verify_bundle_proof;

}  // namespace zuv
