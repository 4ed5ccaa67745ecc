#pragma once
// The wallet core behind the window: requests go to its pool, its events to
// the window's sink, and its data folder is the program's per-user folder.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "desktop/seam.hpp"
#include "desktop/shell/wallet_backend.hpp"
#include "desktop/wallet_app.hpp"

namespace zuv::desktop::shell {

class CoreBackend final : public WalletBackend {
 public:
  // `adjustable_clock`: the test program's clock, which advance_clock moves;
  // otherwise the idle clock (it counts time asleep) and advance_clock does nothing.
  CoreBackend(WalletEventSink sink, bool adjustable_clock);

  std::expected<void, std::string> start_request(std::string_view args_json, WalletDone done) override;
  std::expected<void, std::string> start_idle_watch() override;
  void advance_clock(std::chrono::seconds by, WalletDone done) override;
  bool wait_for_requests(std::chrono::milliseconds bound) override;

 private:
  static WalletSeam make_seam(WalletEventSink sink, const std::shared_ptr<AdjustableClock>& clock);
  void finished();

  std::shared_ptr<AdjustableClock> clock_;  // null unless adjustable
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  WalletApp app_;  // last: its destructor waits for requests that use the members above
};

}  // namespace zuv::desktop::shell
