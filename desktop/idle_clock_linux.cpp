#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "desktop/idle_clock.hpp"

namespace zuv::desktop {

// CLOCK_MONOTONIC stops while the machine is suspended; CLOCK_BOOTTIME is the
// same clock with the time asleep added.
IdleClock::time_point IdleClock::now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(duration(static_cast<rep>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
}

Result<IdleTimer> IdleTimer::create() {
  const int timer = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (timer < 0 || wake < 0) {
    if (timer >= 0) ::close(timer);
    if (wake >= 0) ::close(wake);
    return fail("no timer for the idle lock");
  }
  return IdleTimer(timer, wake);
}

IdleTimer::IdleTimer(IdleTimer&& o) noexcept : timer_(o.timer_), wake_(o.wake_) { o.timer_ = o.wake_ = -1; }

IdleTimer::~IdleTimer() {
  if (timer_ >= 0) ::close(timer_);
  if (wake_ >= 0) ::close(wake_);
}

bool IdleTimer::wait(std::chrono::nanoseconds period, const std::stop_token& stop) {
  const int wake = wake_;
  std::stop_callback on_stop(stop, [wake] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
  });
  if (stop.stop_requested()) return false;
  const auto ns = std::max<std::int64_t>(period.count(), 1);  // zero would disarm the timer
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (::timerfd_settime(timer_, 0, &spec, nullptr) != 0) {
    // Not expected with a valid period; a plain pause (not counting time
    // asleep) is still better than none.
    pollfd stop_only{wake_, POLLIN, 0};
    ::poll(&stop_only, 1, static_cast<int>(std::min<std::int64_t>(ns / 1'000'000 + 1, 60'000)));
    return !stop.stop_requested();
  }
  pollfd fds[2] = {{timer_, POLLIN, 0}, {wake_, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  if (fds[0].revents & POLLIN) {
    std::uint64_t expirations = 0;
    [[maybe_unused]] const auto taken = ::read(timer_, &expirations, sizeof expirations);
  }
  return !stop.stop_requested();
}

}  // namespace zuv::desktop
