#pragma once
// Everything the desktop wallet knows while it runs, in one record behind one
// mutex: the node connection, at most one unlocked session, and a generation
// counter. Slow work (key derivation from a password, chain downloads,
// proving, file access) runs on a snapshot outside the lock and commits only
// if the counter did not move meanwhile. Nothing here is ever written to disk.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/secret.hpp"
#include "common/guarded.hpp"
#include "desktop/idle_clock.hpp"
#include "wallet/account.hpp"
#include "wallet/wallet_keys.hpp"

namespace zuv::desktop {

// A moment on the idle rule's clock (it counts time asleep); tests and the
// automation build substitute their own clock through the seam.
using Instant = IdleClock::time_point;

// A session unused for this many whole seconds is locked.
inline constexpr std::int64_t IDLE_LOCK_SECONDS = 300;
inline constexpr std::string_view kDefaultNodeUrl = "http://127.0.0.1:18880";

struct UnlockedSession {
  std::filesystem::path path;  // the wallet file that was opened
  Instant last_activity;
  wallet::WalletKeys keys;     // its secret is wiped when the session ends
  std::uint32_t account = 0;
  std::uint32_t address_index = 0;
};

struct WalletInner {
  std::string node{kDefaultNodeUrl};
  SecretBytes token;  // empty: none
  std::optional<UnlockedSession> session;
  std::uint64_t session_generation = 0;
};

// What a slow request works on. Its copies of the keys and the token wipe
// themselves when the request drops it.
struct SessionSnapshot {
  std::filesystem::path path;
  std::string node;
  SecretBytes token;
  wallet::WalletKeys keys;
  std::uint32_t account = 0;
  std::uint64_t generation = 0;
};

// The node and token of a snapshot in the form the account API takes them;
// its copy of the token is wiped when it is dropped.
class NodeAccess {
 public:
  NodeAccess(std::string_view url, const SecretBytes& token) : connection_{std::string(url), std::string(token.view())} {}
  ~NodeAccess();
  NodeAccess(const NodeAccess&) = delete;
  NodeAccess& operator=(const NodeAccess&) = delete;
  const wallet::NodeConnection& get() const { return connection_; }

 private:
  wallet::NodeConnection connection_;
};

// Shared by the request workers and the idle-lock thread for the life of the program.
using WalletState = std::shared_ptr<Guarded<WalletInner>>;

// The token the program starts with: ZUV_RPC_TOKEN when it is set and valid
// UTF-8 (of any length), else none.
SecretBytes token_from_environment();

// A new state with the default node, `token`, no session and generation 0.
WalletState new_wallet_state(SecretBytes token);

// Idle: 300 or more whole seconds since the last activity, time asleep
// included (fractions dropped, a clock that went backwards counts as no time).
bool is_idle(const UnlockedSession& session, Instant now);

// Wipes the session's secret, drops it and moves the generation on.
void end_session(WalletInner& inner);

// Ends the session when it is idle; true when it did. The caller holds the
// lock and announces the locking itself.
bool lock_if_idle(WalletInner& inner, Instant now);

// Takes and releases the lock itself. "Cüzdan kilitli" without a session,
// "Cüzdan zaman aşımıyla kilitlendi" when it is idle (it stays for the next
// idle check to end); otherwise refreshes its activity and copies it.
// `now` is read under the lock. A state damaged by an earlier holder gives
// "Cüzdan işlemi tamamlanamadı".
Result<SessionSnapshot> unlocked_snapshot(const WalletState& state, const std::function<Instant()>& now);

// The refusal for a state whose lock an earlier holder left abnormally.
Error damaged_state_error();

}  // namespace zuv::desktop
