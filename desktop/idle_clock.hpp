#pragma once
// The clock of the idle rule. It never goes back and it keeps counting while
// the machine sleeps: a wallet left open over a suspend has been unused for
// the whole time, so it must be idle on wake. What differs by operating system
// lives in idle_clock_linux.cpp alone.
#include <chrono>
#include <cstdint>
#include <ratio>

namespace zuv::desktop {

struct IdleClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::duration<rep, period>;
  using time_point = std::chrono::time_point<IdleClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

}  // namespace zuv::desktop
