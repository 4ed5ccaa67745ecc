#include <time.h>

#include "desktop/idle_clock.hpp"

namespace zuv::desktop {

// CLOCK_MONOTONIC stops while the machine is suspended; CLOCK_BOOTTIME is the
// same clock with the time asleep added.
IdleClock::time_point IdleClock::now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(duration(static_cast<rep>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
}

}  // namespace zuv::desktop
