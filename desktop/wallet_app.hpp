#pragma once
// The desktop wallet's core as the window (or the harness) drives it.
//
//   WalletApp app(seam);                  // seam: clock, data folder, event
//                                         // sink, slow operations; default_seam()
//   app.invoke(arguments_json, done);     // the `wallet_action` command
//   app.start_idle_watch();               // from the window's set-up hook
//   ...
//   app.wait_for_requests();              // before shutting down
//
// `invoke` decodes the command's argument text ({"request": {...}}). A text
// that does not decode is answered at once, on the calling thread, with the
// complete rejection text; nothing else runs (not even the idle check).
// Otherwise the request runs on one of 8 pool threads and `done` is called
// exactly once, on that pool thread, with the reply (compact JSON, in a
// wiping buffer) or the rejection text. `decode_request` and `submit` are the
// two halves of `invoke` for callers that want them apart.
//
// Events: the seam's `emit` receives "wallet-locked" (payload null); it is
// called from pool threads and from the idle-lock thread, sometimes with the
// state lock held, so it must only queue (never block, never call back in).
//
// Time: the idle rule reads the seam's `now`. The automation build and the
// harness pass an AdjustableClock there and move it with `advance`.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "common/error.hpp"
#include "desktop/request.hpp"
#include "desktop/requests.hpp"
#include "desktop/seam.hpp"
#include "desktop/wallet_state.hpp"

namespace zuv::desktop {

inline constexpr std::size_t kRequestThreads = 8;
inline constexpr std::chrono::seconds kIdleWatchPeriod{15};

class WalletApp {
 public:
  // A reply as compact JSON, or the rejection text shown to the user.
  using Outcome = std::expected<ReplyText, std::string>;
  using Done = std::function<void(Outcome)>;

  // The state starts with the default node and `initial_token` (by default
  // ZUV_RPC_TOKEN, see token_from_environment).
  explicit WalletApp(WalletSeam seam = default_seam(), SecretBytes initial_token = token_from_environment());
  // Stops the idle-lock thread, waits for running requests, stops the pool.
  ~WalletApp();
  WalletApp(const WalletApp&) = delete;
  WalletApp& operator=(const WalletApp&) = delete;

  static std::expected<Request, std::string> decode_request(std::string_view arguments_json);
  void submit(Request request, Done done);
  void invoke(std::string_view arguments_json, Done done);

  // One pass of the idle-lock thread: ends an idle session and, still holding
  // the lock, emits "wallet-locked". True when it ended one; an error when
  // the state is damaged (the thread then stops for good).
  Result<bool> idle_pass();

  // Starts the idle-lock thread: a pass every `period` of the idle clock,
  // time asleep included (the first one a period after the start), until
  // stop_idle_watch or destruction. Fails with "failed to spawn thread"; a
  // second start does nothing.
  Result<void> start_idle_watch(std::chrono::milliseconds period = kIdleWatchPeriod);
  void stop_idle_watch();

  // Returns once no request is queued or running.
  void wait_for_requests();

  const WalletContext& context() const { return context_; }
  const WalletState& state() const { return context_.state; }

 private:
  void finished();

  WalletContext context_;
  std::mutex running_mutex_;
  std::condition_variable running_changed_;
  std::size_t running_ = 0;
  std::jthread idle_thread_;
  boost::asio::thread_pool pool_{kRequestThreads};
};

}  // namespace zuv::desktop
