/*
 * Checks a transaction in two stages. Field rules (network, fee, salt, operation, value balance)
 * run first. Then the bundle is decoded and its signatures and proof are verified over the
 * typed_effects digest, unless the cache holds its id. Every entry point runs the first stage
 * before the cache is consulted, so a remembered id never skips it. verify_proofs_ahead batches
 * proofs beforehand, and its flags reach check_decoded as proof_holds.
 */
#include "core/consensus/check_transaction.hpp"

#include <sodium.h>

#include "core/consensus/bundle_wire.hpp"
#include "core/consensus/consensus_constants.hpp"
#include "core/consensus/genesis.hpp"
#include "core/consensus/transaction_id.hpp"
#include "core/encoding/hex_fields.hpp"
#include "core/encoding/transparent_address.hpp"
#include "orchard/proof.hpp"

namespace zuv {
namespace {

// Accepts 1 up to the supply cap inclusive, so a zero amount is refused.
bool in_amount_range(std::uint64_t amount) { return amount >= 1 && amount <= MAX_SUPPLY_ATOMS; }

// The rules of the operation; gives the value balance it requires.
Result<std::int64_t> required_value_balance(const Transaction& t) {
  // A positive value balance is value leaving the pool, as apply_pool_effects applies it, so a
  // private transfer releases exactly its fee.
  if (t.operation.is_private()) {
    if (!t.transparent_signature.empty()) return fail("unexpected public signature");
    return static_cast<std::int64_t>(t.fee);
  }
  if (const auto* u = t.operation.unshield()) {
    if (auto parsed = parse_transparent_address_v2(u->recipient); !parsed) return fail(parsed.error());
    if (!in_amount_range(u->amount) || !t.transparent_signature.empty()) return fail("invalid withdrawal");
    // Both terms are at most the cap, so the sum fits.
    return static_cast<std::int64_t>(t.fee + u->amount);
  }
  // Anything neither private nor a withdrawal is treated as shielding. Its Ed25519 signature
  // covers the same digest as the bundle's signatures.
  const auto& s = *t.operation.shield();
  if (!in_amount_range(s.amount)) return fail("invalid shielding amount");
  const auto key = decode_hex_32(s.public_key);
  if (!key) return fail(key.error());
  if (auto usable = check_ed25519_public_key(*key); !usable) return fail("signature error");
  const auto digest = typed_effects(t);
  const auto signature = decode_hex_64(t.transparent_signature);
  if (!signature) return fail(signature.error());
  // libsodium's verification is the strict one: canonical S, no small-order R or key.
  if (crypto_sign_verify_detached(signature->data(), digest.data(), digest.size(), key->data()) != 0)
    return fail("signature error");
  // Shielding adds to the pool: an amount of 500 gives a value balance of -500.
  return -static_cast<std::int64_t>(s.amount);
}

}  // namespace

bool VerifiedTransactionCache::contains(const std::string& id) {
  const std::lock_guard lock(mutex_);
  const bool found = ids_.contains(id);
  if (found) ++hits_;
  return found;
}

void VerifiedTransactionCache::insert(std::string id) {
  const std::lock_guard lock(mutex_);
  // Erasing before inserting keeps the set at or below CAPACITY.
  if (ids_.size() >= CAPACITY) ids_.erase(ids_.begin());
  ids_.insert(std::move(id));
}

bool VerifiedTransactionCache::remembers(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  return ids_.contains(id);
}

std::size_t VerifiedTransactionCache::size() const {
  const std::lock_guard lock(mutex_);
  return ids_.size();
}

std::uint64_t VerifiedTransactionCache::hits() const {
  const std::lock_guard lock(mutex_);
  return hits_;
}

VerifiedTransactionCache& verified_transaction_cache() {
  // Constructed on the first call; the language serializes that initialization across threads.
  static VerifiedTransactionCache cache;
  return cache;
}

Result<void> check_transaction(const Transaction& transaction) {
  return check_transaction(transaction, verified_transaction_cache());
}

namespace {

// The rules before decoding: network and fee, salt, the operation's rules
// and the value balance they require.
Result<void> check_before_decoding(const Transaction& t) {
  // The fee bound also keeps fee + amount in required_value_balance within range.
  if (t.network != CHAIN_NETWORK || t.fee < 1 || t.fee > MAX_SUPPLY_ATOMS) return fail("wrong network/fee");
  if (auto salt = decode_hex_32(t.salt); !salt) return fail(salt.error());

  const auto required = required_value_balance(t);
  if (!required) return fail(required.error());
  // A withdrawal of 300 with fee 2 needs exactly 302 here.
  if (t.bundle.effects.value_balance != *required) return fail("pool value balance mismatch");
  return {};
}

// The rules after decoding: the signatures and the proof, unless the cache
// remembers the transaction.
Result<void> check_decoded(const Transaction& t, const orchard::Bundle& bundle, VerifiedTransactionCache& cache,
                           bool proof_holds) {
  // The id is recorded only after every check below has passed, so a failing transaction is never
  // remembered.
  std::string id = transaction_id(t);
  if (cache.contains(id)) return {};

  const auto digest = typed_effects(t);
  if (auto r = orchard::verify_spend_auth_signatures(bundle, digest); !r) return r;
  if (auto r = orchard::verify_binding_signature(bundle, digest); !r) return r;
  if (!proof_holds)
    if (auto r = verify_bundle_proof(bundle); !r) return r;

  cache.insert(std::move(id));
  return {};
}

}  // namespace

Result<void> check_transaction_decoded(const Transaction& t, const Result<orchard::Bundle>& decoded,
                                       VerifiedTransactionCache& cache, bool proof_holds) {
  // Rules before decoding go first, so their error wins over a decoding error, as in
  // check_transaction.
  if (auto before = check_before_decoding(t); !before) return before;
  if (!decoded) return fail(decoded.error());
  return check_decoded(t, *decoded, cache, proof_holds);
}

Result<void> check_transaction(const Transaction& t, VerifiedTransactionCache& cache) {
  return check_transaction(t, cache, false);
}

Result<void> check_transaction(const Transaction& t, VerifiedTransactionCache& cache, bool proof_holds) {
  if (auto before = check_before_decoding(t); !before) return before;
  const auto bundle = decode_bundle(t.bundle);
  if (!bundle) return fail(bundle.error());
  return check_decoded(t, *bundle, cache, proof_holds);
}

std::vector<bool> verify_proofs_ahead(std::span<const Transaction* const> transactions,
                                      const VerifiedTransactionCache& cache) {
  std::vector<bool> holds(transactions.size(), false);
  struct Entry {
    std::size_t at;
    orchard::Bundle bundle;
    std::vector<orchard::ActionInstance> instances;
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    const Transaction& t = *transactions[i];
    // remembers, not contains: the look-ahead must not count a hit.
    if (cache.remembers(transaction_id(t))) continue;
    auto bundle = decode_bundle(t.bundle);
    if (!bundle) continue;
    auto instances = orchard::action_instances(bundle->actions(), bundle->flags(), bundle->anchor());
    entries.push_back({i, std::move(*bundle), std::move(instances)});
  }
  std::vector<orchard::ProofStatement> batch;
  batch.reserve(entries.size());
  for (const auto& e : entries) batch.push_back({e.instances, e.bundle.proof()});
  const auto verdict = orchard::verify_proofs(orchard::verifying_key(), batch);
  // The error carries the batch index of the first refused proof. Of five entries refused at 3,
  // entries 0 to 2 hold and entries 3 and 4 stay false.
  const std::size_t good = verdict ? entries.size() : verdict.error().index;
  // at maps a batch position back to the transaction's place in the input span.
  for (std::size_t k = 0; k < good; ++k) holds[entries[k].at] = true;
  return holds;
}

}  // namespace zuv
