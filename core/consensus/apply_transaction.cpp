#include "core/consensus/apply_transaction.hpp"

#include <array>

#include "common/checked.hpp"
#include "common/hex.hpp"
#include "core/encoding/ed25519_point.hpp"
#include "core/encoding/transparent_address.hpp"

namespace zuv {
namespace {

Result<void> fund_shielding(ChainState& next, const Transaction& transaction, const ShieldOperation& shield) {
  const auto bytes = decode_hex_reporting(shield.public_key);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() != 32) return fail("public key size");
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  if (!ed25519_decode_point_vartime(key)) return fail("signature error");
  const std::string address = transparent_address_v2(key);
  const TransparentAccount* found = next.accounts.find(address);
  if (!found) return fail("unknown funding account");
  TransparentAccount account = *found;
  if (shield.nonce != account.nonce) return fail("funding nonce replay");
  const auto cost = checked_add(transaction.fee, shield.amount);
  if (!cost) return fail("funding overflow");
  if (account.balance < *cost) return fail("insufficient mature funds");
  account.balance -= *cost;
  if (account.nonce == UINT64_MAX) return fail("nonce overflow");
  account.nonce += 1;
  next.accounts.insert_or_assign(address, account);
  return {};
}

}  // namespace

Result<void> apply_transaction(ChainState& state, const Transaction& transaction, const TransactionCheck& check,
                               const NoteCommitmentTree* tree_after) {
  ChainState next = state;  // cheap: the containers share structure
  if (const auto* shield = transaction.operation.shield()) {
    if (auto funded = fund_shielding(next, transaction, *shield); !funded) return funded;
  } else if (const auto* unshield = transaction.operation.unshield()) {
    if (auto credited = credit_account(next, unshield->recipient, unshield->amount); !credited) return credited;
  }
  if (auto pooled = apply_pool_effects(next.pool, transaction, check, tree_after); !pooled) return pooled;
  state = std::move(next);
  return {};
}

}  // namespace zuv
