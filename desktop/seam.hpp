#pragma once
// The one seam between the desktop wallet's request handling and the world:
// the clock, the data folder, the event sink and the slow operations (vault
// files, chain download, posting a transaction). The program uses
// `default_seam()`; tests wrap single members to pause, count or fail them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/secret.hpp"
#include "core/json/json_value.hpp"
#include "core/records/records.hpp"
#include "desktop/wallet_state.hpp"
#include "wallet/account.hpp"

namespace zuv::desktop {

// The only event the program sends to its page.
inline constexpr std::string_view kWalletLockedEvent = "wallet-locked";

struct WalletSeam {
  // The clock of the idle rule (IdleClock: monotonic, and it counts time asleep).
  std::function<Instant()> now;
  // The application's per-user data folder (the wallets folder lies inside).
  std::function<Result<std::filesystem::path>()> data_folder;
  // Hands an event (payload null) to the page. It must only queue: it is
  // called with the state lock held and must neither block nor lock the state.
  std::function<void(std::string_view event)> emit;

  // A new wallet file (from `words`, or newly drawn ones), opened again: account 0.
  std::function<Result<wallet::Account>(const std::string& path, std::string_view password,
                                        std::optional<std::string_view> words)>
      create_wallet;
  // An existing wallet file opened with its password: account 0.
  std::function<Result<wallet::Account>(const std::string& path, std::string_view password)> open_wallet;
  // The recovery words a wallet file holds.
  std::function<Result<SecretBytes>(const std::string& path, std::string_view password)> read_vault_file;
  // The node's chain, downloaded and replayed.
  std::function<Result<wallet::FetchedChain>(const wallet::NodeConnection& node)> download;
  // Posts a finished transaction; the node's reply.
  std::function<Result<JsonValue>(const wallet::NodeConnection& node, const Transaction& transaction)> submit;
};

// The library's own operations (the wallet account API), the idle clock, the
// per-user data folder, and a sink that drops events (the window replaces it).
WalletSeam default_seam();

// The idle clock, moved forward by hand: the harness and the automation
// build advance it to reach the idle lock without waiting.
// `follow_system` false freezes it, so tests see only the moves they make.
class AdjustableClock {
 public:
  explicit AdjustableClock(bool follow_system = true)
      : follow_system_(follow_system), origin_(IdleClock::now()) {}

  Instant now() const {
    const auto offset = std::chrono::nanoseconds(offset_ns_.load());
    return (follow_system_ ? IdleClock::now() : origin_) + offset;
  }
  void advance(std::chrono::nanoseconds by) { offset_ns_ += by.count(); }

 private:
  bool follow_system_;
  Instant origin_;
  std::atomic<std::int64_t> offset_ns_{0};
};

}  // namespace zuv::desktop
