#pragma once
// A desktop wallet core in a temporary data folder, on a frozen clock that
// only the test moves, with its events recorded and its slow operations
// wrapped so a test can pause, count or fail them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/tests/temp_dir.hpp"
#include "core/consensus/chain.hpp"
#include "core/consensus/genesis.hpp"
#include "core/json/record_reader.hpp"
#include "desktop/wallet_app.hpp"
#include "wallet/wallet_keys.hpp"

namespace zuv::desktop::testing {

namespace fs = std::filesystem;

inline const std::string kWords =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal will";
inline const std::string kOtherWords =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
inline const std::string kPassword = "correct horse battery";

// Where a wrapped operation stops until the test lets it on, one at a time.
// Until it is armed, operations pass straight through.
class Gate {
 public:
  void arm() { armed_ = true; }
  // Called by the operation: announces itself, then waits for a permit.
  void pass() {
    if (!armed_) return;
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return permits_ > 0; });
    --permits_;
  }
  // Waits until `n` operations in all have arrived (false after 30 s).
  bool wait_for_arrivals(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= n; });
  }
  void release(int n = 1) {
    std::lock_guard lock(mutex_);
    permits_ += n;
    changed_.notify_all();
  }

 private:
  std::atomic<bool> armed_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  int permits_ = 0;
};

// The events the core sent, in order.
class EventLog {
 public:
  void push(std::string_view event) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// A chain of only the genesis block, replayed.
inline wallet::FetchedChain genesis_chain() {
  std::vector<Block> blocks{genesis_block()};
  auto state = replay_chain(blocks);
  if (!state) throw std::runtime_error("genesis does not replay");
  return wallet::FetchedChain{std::move(blocks), std::move(*state), {}};
}

inline wallet::WalletKeys keys_of(const std::string& words) {
  auto keys = wallet::wallet_from_words(words);
  if (!keys) throw std::runtime_error(keys.error().message);
  return std::move(*keys);
}

using Outcome = WalletApp::Outcome;

// "ok <reply>" or "error <text>", for one-line comparisons.
inline std::string show(const Outcome& outcome) {
  return outcome ? "ok " + std::string(outcome->view()) : "error " + outcome.error();
}

// The pieces a test wires into the seam before the core is made.
struct World {
  TempDir folder;
  std::shared_ptr<AdjustableClock> clock = std::make_shared<AdjustableClock>(false);
  std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
  WalletSeam seam = default_seam();

  World() {
    seam.now = [clock = clock] { return clock->now(); };
    seam.data_folder = [dir = folder.path() / "app"]() -> Result<fs::path> { return dir; };
    seam.emit = [events = events](std::string_view e) { events->push(e); };
  }
  fs::path wallets() const { return folder.path() / "app" / "wallets"; }
  void advance(std::chrono::nanoseconds by) { clock->advance(by); }
};

// An opened account of `words`, without a password's key derivation.
inline Result<wallet::Account> account_of(const std::string& words) {
  return wallet::Account::from_keys(keys_of(words), 0);
}

// A world whose slow operations are quick stand-ins, each behind a gate and
// counted: opening a wallet gives the account of kWords (kOtherWords for a
// path naming "other"), the chain is the genesis block alone, and a vault
// reads back kWords. Creating a wallet is the real one, stopping at its gate
// once the file is written.
struct QuickWorld : World {
  std::shared_ptr<Gate> create_gate = std::make_shared<Gate>();
  std::shared_ptr<Gate> open_gate = std::make_shared<Gate>();
  std::shared_ptr<Gate> fetch_gate = std::make_shared<Gate>();
  std::shared_ptr<Gate> read_gate = std::make_shared<Gate>();
  std::shared_ptr<std::atomic<int>> fetches = std::make_shared<std::atomic<int>>(0);

  QuickWorld() {
    seam.create_wallet = [gate = create_gate, create = seam.create_wallet](
                             const std::string& path, std::string_view password, std::optional<std::string_view> words) {
      auto created = create(path, password, words);
      gate->pass();
      return created;
    };
    seam.open_wallet = [gate = open_gate](const std::string& path, std::string_view) {
      gate->pass();
      return account_of(path.find("other") != std::string::npos ? kOtherWords : kWords);
    };
    seam.download = [gate = fetch_gate, fetches = fetches](const wallet::NodeConnection&) -> Result<wallet::FetchedChain> {
      ++*fetches;
      gate->pass();
      return genesis_chain();
    };
    seam.read_vault_file = [gate = read_gate](const std::string&, std::string_view) -> Result<SecretBytes> {
      gate->pass();
      return SecretBytes(std::string_view(kWords));
    };
  }
};

// Sends one command argument text and gives the future outcome.
inline std::future<Outcome> start(WalletApp& app, std::string_view arguments) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  app.invoke(arguments, [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
  return future;
}

// The outcome of a request sent now, waited for (30 s at most).
inline Outcome call(WalletApp& app, std::string_view arguments) {
  auto future = start(app, arguments);
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    return std::unexpected(std::string("test: no answer within 60 s"));
  }
  return future.get();
}

// {"request": <request>}
inline std::string args(const std::string& request) { return "{\"request\":" + request + "}"; }

// One string member of a reply object, or "" when absent.
inline std::string member(const Outcome& outcome, const std::string& key) {
  if (!outcome) return {};
  auto value = read_json_value(outcome->view());
  if (!value) return {};
  const JsonValue* v = value->find(key);
  if (v == nullptr) return {};
  if (v->as_string() != nullptr) return *v->as_string();
  return v->dump();
}

// The state as the core holds it, read under its lock.
inline bool has_session(const WalletApp& app) {
  auto inner = app.state()->lock();
  return inner && (*inner)->session.has_value();
}
inline std::uint64_t generation(const WalletApp& app) {
  auto inner = app.state()->lock();
  return inner ? (*inner)->session_generation : ~std::uint64_t{0};
}

}  // namespace zuv::desktop::testing
