#include "desktop/wallet_app.hpp"

#include <boost/asio/post.hpp>

#include <exception>
#include <stop_token>
#include <system_error>

#include "desktop/messages.hpp"

namespace zuv::desktop {
namespace {

// Owns a request's answer: calls `done` once with the outcome, or, if the
// job is dropped without running (a pool stopped early), with the failure text.
class Answer {
 public:
  explicit Answer(WalletApp::Done done) : done_(std::move(done)) {}
  Answer(Answer&& o) noexcept : done_(std::move(o.done_)) { o.done_ = nullptr; }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  Answer& operator=(Answer&&) = delete;
  ~Answer() {
    if (done_) give(std::unexpected(std::string(messages::kFailed)));
  }

  void give(WalletApp::Outcome outcome) {
    auto done = std::move(done_);
    done_ = nullptr;
    try {
      done(std::move(outcome));
    } catch (...) {
      // The caller's own fault; the pool thread goes on.
    }
  }

 private:
  WalletApp::Done done_;
};

}  // namespace

WalletApp::WalletApp(WalletSeam seam, SecretBytes initial_token)
    : context_{new_wallet_state(std::move(initial_token)), std::move(seam)} {}

WalletApp::~WalletApp() {
  stop_idle_watch();
  wait_for_requests();
  pool_.join();
}

std::expected<Request, std::string> WalletApp::decode_request(std::string_view arguments_json) {
  return desktop::decode_request(arguments_json);
}

void WalletApp::submit(Request request, Done done) {
  {
    std::lock_guard lock(running_mutex_);
    ++running_;
  }
  boost::asio::post(pool_, [this, request = std::move(request), answer = Answer(std::move(done))]() mutable {
    answer.give(run_wallet_request(context_, std::move(request)));
    finished();
  });
}

void WalletApp::invoke(std::string_view arguments_json, Done done) {
  auto request = decode_request(arguments_json);
  if (!request) {
    Answer(std::move(done)).give(std::unexpected(std::move(request.error())));
    return;
  }
  submit(std::move(*request), std::move(done));
}

void WalletApp::finished() {
  std::lock_guard lock(running_mutex_);
  --running_;
  if (running_ == 0) running_changed_.notify_all();
}

void WalletApp::wait_for_requests() {
  std::unique_lock lock(running_mutex_);
  running_changed_.wait(lock, [this] { return running_ == 0; });
}

Result<bool> WalletApp::idle_pass() {
  try {
    auto inner = context_.state->lock();
    if (!inner) return fail(damaged_state_error());
    if (!lock_if_idle(**inner, context_.seam.now())) return false;
    context_.seam.emit(kWalletLockedEvent);
    return true;
  } catch (...) {
    // Ended abnormally inside the lock: the state is damaged from now on.
    return fail(damaged_state_error());
  }
}

Result<void> WalletApp::start_idle_watch(std::chrono::milliseconds period) {
  if (idle_thread_.joinable()) return {};
  // The pause runs on the idle clock too: a wallet that became idle during a
  // suspend is locked on wake, not a period of waking time later.
  auto timer = IdleTimer::create();
  if (!timer) return fail("failed to spawn thread");
  try {
    idle_thread_ = std::jthread([this, period, timer = std::move(*timer)](std::stop_token stop) mutable {
      while (timer.wait(period, stop)) {
        if (!idle_pass()) return;
      }
    });
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return {};
}

void WalletApp::stop_idle_watch() {
  if (!idle_thread_.joinable()) return;
  idle_thread_.request_stop();
  idle_thread_.join();
}

}  // namespace zuv::desktop
