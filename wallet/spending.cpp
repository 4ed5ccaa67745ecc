#include "wallet/spending.hpp"

#include "common/checked.hpp"
#include "common/hex.hpp"
#include "core/consensus/build_transaction.hpp"
#include "core/consensus/consensus_constants.hpp"
#include "core/encoding/shielded_address.hpp"
#include "core/encoding/transparent_address.hpp"
#include "orchard/address.hpp"
#include "wallet/scanning.hpp"

namespace zuv::wallet {

Result<std::vector<FoundNote>> select_notes(const std::vector<FoundNote>& unspent, std::uint64_t total) {
  std::vector<FoundNote> chosen;
  std::uint64_t sum = 0;
  for (const auto& n : unspent) {
    if (sum >= total) break;
    const auto next = checked_add(sum, n.note.value);
    if (!next) return fail("note sum overflow");
    sum = *next;
    chosen.push_back(n);
  }
  if (sum < total) return fail("insufficient shielded funds");
  return chosen;
}

Result<Transaction> plan_shielded_spend(const FetchedChain& chain, const orchard::SpendingKey& spending_key,
                                        std::string_view recipient, std::uint64_t amount, std::uint64_t fee,
                                        bool unshield) {
  if (amount < 1 || amount > MAX_SUPPLY_ATOMS) return fail("invalid amount");
  const auto total = checked_add(amount, fee);
  if (!total) return fail("amount overflow");

  const auto fvk = orchard::FullViewingKey::from_spending_key(spending_key);
  auto unspent = collect_unspent_notes(chain, fvk);
  if (!unspent) return fail(unspent.error());
  auto chosen = select_notes(*unspent, *total);
  if (!chosen) return fail(chosen.error());

  Operation operation;
  std::vector<ShieldedOutput> outputs;
  if (unshield) {
    if (auto ok = parse_transparent_address_v2(recipient); !ok) return fail(ok.error());
    operation = Operation::Unshield{std::string(recipient), amount};
  } else {
    auto to = parse_shielded_address(recipient);
    if (!to) return fail(to.error());
    outputs.push_back(ShieldedOutput{*to, amount});
    operation = Operation::Private{};
  }
  std::uint64_t sum = 0;
  for (const auto& n : *chosen) sum += n.note.value;  // bounded by select_notes
  if (const std::uint64_t change = sum - *total; change > 0) {
    // Change never goes to an address that was handed out.
    outputs.push_back(
        ShieldedOutput{fvk.address_at(orchard::diversifier_index_from_u32(0), orchard::Scope::Internal), change});
  }
  return build_transaction(operation, fee, spending_key, chain.state.pool.tree, *chosen, outputs);
}

Result<Transaction> shield_mined_funds(const FetchedChain& chain, const WalletKeys& keys,
                                       const orchard::SpendingKey& spending_key, std::string_view recipient,
                                       std::uint64_t amount, std::uint64_t fee) {
  const std::string address = transparent_address_v2(keys.public_key);
  const TransparentAccount* account = chain.state.accounts.find(address);
  if (account == nullptr) return fail("no mined funding balance");
  const auto total = checked_add(amount, fee);
  if (!total) return fail("amount overflow");
  if (account->balance < *total) return fail("insufficient mature mining balance");
  const Operation operation = Operation::Shield{to_hex(keys.public_key), account->nonce, amount};
  auto to = parse_shielded_address(recipient);
  if (!to) return fail(to.error());
  const std::vector<ShieldedOutput> outputs{ShieldedOutput{*to, amount}};
  const FundingKey funding = keys.signing_key();
  return build_transaction(operation, fee, spending_key, chain.state.pool.tree, {}, outputs, &funding);
}

}  // namespace zuv::wallet
