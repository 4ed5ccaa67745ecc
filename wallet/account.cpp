/*
 * Wraps one account of a wallet for its front ends. The static constructors either open or create
 * a vault and derive the account's spending key and the full viewing key from it, or build a
 * watch-only account from a viewing key alone. The address, balance, history and plan calls read
 * those keys and pass a chain fetched earlier by download to the scanning and spending functions,
 * so download has to come first. download and submit reach the node through a NodeConnection and
 * touch no account state.
 */
#include "wallet/account.hpp"

#include "common/constants.hpp"
#include "core/encoding/shielded_address.hpp"
#include "core/encoding/transparent_address.hpp"
#include "wallet/spending.hpp"
#include "wallet/vault.hpp"

namespace zuv::wallet {

// The network name comes from the build's CHAIN_NETWORK constant, not from the account, so every
// account built into one binary reports the same network.
JsonValue AddressInfo::to_json_value() const {
  JsonValue info = JsonValue::object();
  info.set("account", account);
  info.set("address_index", address_index);
  info.set("network", std::string(CHAIN_NETWORK));
  info.set("shielded_address", shielded_address);
  info.set("transparent_mining_address", transparent_mining_address);
  return info;
}

Account::Account(std::uint32_t index, std::optional<Spending> spending, orchard::FullViewingKey viewing_key)
    : index_(index), spending_(std::move(spending)), viewing_key_(std::move(viewing_key)) {}

// The vault is read back through open instead of using the keys just made, so the account returned
// is derived from what was stored. A failed write stops before any open. The account index is
// always 0.
Result<Account> Account::create(const std::string& path, std::string_view password,
                                std::optional<std::string_view> words) {
  auto created = create_vault(path, password, words);
  if (!created) return fail(created.error());
  return open(path, password, 0);
}

Result<Account> Account::open(const std::string& path, std::string_view password, std::uint32_t account) {
  auto keys = load_wallet(path, password);
  if (!keys) return fail(keys.error());
  return from_keys(*keys, account);
}

// The viewing key is taken from the derived spending key, so the two always describe the same
// account.
Result<Account> Account::from_keys(const WalletKeys& keys, std::uint32_t account) {
  auto sk = derive_spending_key(keys.secret.span(), account);
  if (!sk) return fail(sk.error());
  auto viewing_key = orchard::FullViewingKey::from_spending_key(*sk);
  return Account(account, Spending{keys, std::move(*sk)}, std::move(viewing_key));
}

// Index 0 and no spending keys, so transparent_address gives nothing and plan refuses.
Account Account::watch_only(const orchard::FullViewingKey& viewing_key) {
  return Account(0, std::nullopt, viewing_key);
}

// The u32 index becomes an Orchard diversifier index, and the address uses the external scope.
std::string Account::shielded_address(std::uint32_t address_index) const {
  return encode_shielded_address(
      viewing_key_.address_at(orchard::diversifier_index_from_u32(address_index), orchard::Scope::External));
}

std::optional<std::string> Account::transparent_address() const {
  if (!spending_) return std::nullopt;
  return transparent_address_v2(spending_->keys.public_key);
}

// The transparent address is dereferenced without a check, so the account must hold spending keys.
AddressInfo Account::address_info(std::uint32_t address_index) const {
  return AddressInfo{index_, address_index, shielded_address(address_index), *transparent_address()};
}

Result<FetchedChain> Account::download(const NodeConnection& node) { return fetch_chain(node.url, node.token); }

// A watch-only account passes no transparent address, so its balance covers only shielded notes.
Result<WalletBalance> Account::balance(const FetchedChain& chain) const {
  const auto transparent = transparent_address();
  return wallet_balance(chain, viewing_key_,
                        transparent ? std::optional<std::string_view>(*transparent) : std::nullopt);
}

Result<std::vector<HistoryEntry>> Account::history(const FetchedChain& chain) const {
  return wallet_history(chain, viewing_key_);
}

Result<Transaction> Account::plan(const FetchedChain& chain, const Payment& payment) const {
  if (!spending_) return fail("a watch-only account cannot spend");
  switch (payment.mode) {
    case PaymentMode::shield: {
      // A shield with no recipient pays the account's own address at index 0.
      const std::string recipient = payment.recipient ? *payment.recipient : shielded_address(0);
      return shield_mined_funds(chain, spending_->keys, spending_->spending_key, recipient, payment.amount_atoms,
                                payment.fee_atoms);
    }
    case PaymentMode::private_:
    case PaymentMode::unshield:
      // Private transfers and unshields share one planner, and the last flag is true only for
      // unshield. A missing recipient is passed on as an empty string for the planner to judge.
      return plan_shielded_spend(chain, spending_->spending_key, payment.recipient.value_or(std::string()),
                                 payment.amount_atoms, payment.fee_atoms, payment.mode == PaymentMode::unshield);
  }
  // Each PaymentMode value returns inside the switch above.
  std::unreachable();
}

Result<JsonValue> Account::submit(const NodeConnection& node, const Transaction& transaction) {
  return submit_transaction(node.url, node.token, transaction);
}

}  // namespace zuv::wallet
