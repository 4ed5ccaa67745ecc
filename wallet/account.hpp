#pragma once
// The opened wallet as one object: one account of a wallet, its keys derived
// once when it is opened. Every front end (the command-line wallet, the
// desktop wallet) works through it: open or create the vault, show the
// account's addresses, download the node's chain, report balance and
// history, plan a payment and submit it. A watch-only account, made from a
// viewing key, reports balance and history and nothing else.
//
// Nothing here holds a lock or keeps a connection: the chain is downloaded
// and the transaction posted by the calls that say so, so a caller can do the
// slow steps wherever it likes and keep its own session rules around them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "core/json/json_value.hpp"
#include "core/records/records.hpp"
#include "orchard/keys.hpp"
#include "wallet/node_access.hpp"
#include "wallet/scanning.hpp"
#include "wallet/wallet_keys.hpp"

namespace zuv::wallet {

// Where the node is and the token its protected routes want.
struct NodeConnection {
  std::string url;
  std::string token;
};

// What `address_info` reports: {"account", "address_index", "network",
// "shielded_address", "transparent_mining_address"}.
struct AddressInfo {
  std::uint32_t account = 0;
  std::uint32_t address_index = 0;
  std::string shielded_address;             // external address at `address_index`
  std::string transparent_mining_address;   // v2; the same for every account

  [[nodiscard]] JsonValue to_json_value() const;
};

enum class PaymentMode : std::uint8_t {
  shield,    // the wallet's mature mining balance into the pool
  private_,  // a transfer inside the pool to a shielded address
  unshield,  // out of the pool to a v2 transparent address
};

struct Payment {
  PaymentMode mode = PaymentMode::private_;
  // The recipient's address; a shield without one pays the account's own
  // shielded address at index 0.
  std::optional<std::string> recipient;
  std::uint64_t amount_atoms = 0;
  std::uint64_t fee_atoms = 0;
};

class Account {
 public:
  // Writes a new vault at `path` holding `words` (a restore) or newly drawn
  // words, then opens it again with the same password: account 0.
  static Result<Account> create(const std::string& path, std::string_view password,
                                std::optional<std::string_view> words = std::nullopt);
  // Opens the vault at `path` and derives the keys of `account`.
  static Result<Account> open(const std::string& path, std::string_view password, std::uint32_t account = 0);
  // The keys of `account` from an already opened wallet.
  static Result<Account> from_keys(const WalletKeys& keys, std::uint32_t account);
  // Watch-only, from an account's full viewing key.
  static Account watch_only(const orchard::FullViewingKey& viewing_key);

  [[nodiscard]] bool can_spend() const { return spending_.has_value(); }
  // The account's index (0 for a watch-only account).
  [[nodiscard]] std::uint32_t index() const { return index_; }
  // The opened wallet's keys; only on an account that can spend.
  [[nodiscard]] const WalletKeys& keys() const { return spending_->keys; }
  [[nodiscard]] const orchard::SpendingKey& spending_key() const { return spending_->spending_key; }
  [[nodiscard]] const orchard::FullViewingKey& viewing_key() const { return viewing_key_; }

  // The external shielded address at `address_index`.
  [[nodiscard]] std::string shielded_address(std::uint32_t address_index) const;
  // The wallet's v2 transparent address (where its mining payouts go);
  // nothing for a watch-only account.
  [[nodiscard]] std::optional<std::string> transparent_address() const;
  // Only on an account that can spend.
  [[nodiscard]] AddressInfo address_info(std::uint32_t address_index) const;

  // The node's chain, downloaded and replayed (fetch_chain).
  static Result<FetchedChain> download(const NodeConnection& node);

  // Balance and history on a downloaded chain. The balance counts the
  // transparent account too, unless this account is watch-only.
  [[nodiscard]] Result<WalletBalance> balance(const FetchedChain& chain) const;
  [[nodiscard]] Result<std::vector<HistoryEntry>> history(const FetchedChain& chain) const;

  // A finished, signed and proven transaction paying `payment`, built on the
  // downloaded chain; nothing is sent.
  [[nodiscard]] Result<Transaction> plan(const FetchedChain& chain, const Payment& payment) const;

  // Checks the transaction, posts it to the node and gives the node's reply
  // (submit_transaction).
  static Result<JsonValue> submit(const NodeConnection& node, const Transaction& transaction);

 private:
  struct Spending {
    WalletKeys keys;
    orchard::SpendingKey spending_key;
  };
  Account(std::uint32_t index, std::optional<Spending> spending, orchard::FullViewingKey viewing_key);

  std::uint32_t index_ = 0;
  std::optional<Spending> spending_;
  orchard::FullViewingKey viewing_key_;
};

}  // namespace zuv::wallet
