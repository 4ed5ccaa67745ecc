#pragma once
// What the wallet learns from a downloaded chain by itself: its unspent notes
// (found by trial decryption with its full viewing key, checked against the
// replayed note tree), its balance and its history. No key, address or note
// ever leaves the process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "core/consensus/scan_bundle.hpp"
#include "core/json/json_value.hpp"
#include "orchard/keys.hpp"
#include "wallet/node_access.hpp"

namespace zuv::wallet {

// The wallet's notes not yet spent on `chain`, in scan order (oldest
// transaction first, then action order), each with a path that leads to the
// tree's current root.
Result<std::vector<FoundNote>> collect_unspent_notes(const FetchedChain& chain, const orchard::FullViewingKey& fvk);

struct WalletBalance {
  std::uint64_t height = 0;                 // of the chain's last block
  std::uint64_t shielded_atoms = 0;
  std::uint64_t unspent_notes = 0;
  std::uint64_t transparent_atoms = 0;      // credited balance of the transparent account
  std::uint64_t immature_reward_atoms = 0;  // payouts still pending for that account

  // The report object (keys sorted when printed).
  [[nodiscard]] JsonValue to_json_value() const;
};

// `transparent_address`: the wallet's v2 address, or none for a watch-only wallet.
Result<WalletBalance> wallet_balance(const FetchedChain& chain, const orchard::FullViewingKey& fvk,
                                     std::optional<std::string_view> transparent_address);

struct HistoryEntry {
  std::string id;  // transaction id
  std::uint64_t height = 0;
  std::uint64_t confirmations = 0;
  std::uint64_t received_atoms = 0;  // the wallet's notes it created, change included
  std::uint64_t spent_atoms = 0;     // the wallet's notes it spent
  std::uint64_t fee_atoms = 0;

  [[nodiscard]] JsonValue to_json_value() const;
  bool operator==(const HistoryEntry&) const = default;
};

// Every transaction that paid or spent a note of the wallet, in chain order.
Result<std::vector<HistoryEntry>> wallet_history(const FetchedChain& chain, const orchard::FullViewingKey& fvk);

// The history as the JSON array of its entries.
JsonValue history_to_json_value(const std::vector<HistoryEntry>& history);

}  // namespace zuv::wallet
