#pragma once
// The clock of the idle rule. It never goes back and it keeps counting while
// the machine sleeps: a wallet left open over a suspend has been unused for
// the whole time, so it must be idle on wake. What differs by operating system
// lives in idle_clock_linux.cpp alone.
#include <chrono>
#include <cstdint>
#include <ratio>
#include <stop_token>

#include "common/error.hpp"

namespace zuv::desktop {

struct IdleClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::duration<rep, period>;
  using time_point = std::chrono::time_point<IdleClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

// The idle-lock thread's pause between passes, measured on the idle clock:
// a suspend in the middle ends it on wake once the period has passed, time
// asleep included (a wait on a clock that stops in a suspend would go on for
// the rest of the period after waking).
class IdleTimer {
 public:
  // Fails when the system gives no timer.
  static Result<IdleTimer> create();
  IdleTimer(IdleTimer&& o) noexcept;
  IdleTimer& operator=(IdleTimer&&) = delete;
  IdleTimer(const IdleTimer&) = delete;
  ~IdleTimer();

  // Returns after `period`, or at once when `stop` is (or becomes) requested;
  // false then.
  bool wait(std::chrono::nanoseconds period, const std::stop_token& stop);

 private:
  IdleTimer(int timer, int wake) : timer_(timer), wake_(wake) {}
  int timer_ = -1;
  int wake_ = -1;  // signalled by a stop request
};

}  // namespace zuv::desktop
