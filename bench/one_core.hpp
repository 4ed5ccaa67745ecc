#pragma once
// Keeps the calling thread (and the threads it starts afterwards) on one
// core while it lives, and gives the previous set back when it goes: a
// paired benchmark that runs its two sides on one thread measures both on
// the same core, whose speed on a shared machine may differ from another's.
// The core is ZUV_BENCH_CPU when set, else the one the thread runs on (an
// outer `taskset -c N` decides it).
#include <sched.h>

#include <cstdlib>
#include <string>

namespace zuv::bench {

class OneCore {
 public:
  OneCore() {
    had_ = ::sched_getaffinity(0, sizeof before_, &before_) == 0;
    int cpu = ::sched_getcpu();
    if (const char* wanted = std::getenv("ZUV_BENCH_CPU"); wanted && *wanted) cpu = std::atoi(wanted);
    cpu_set_t one;
    CPU_ZERO(&one);
    if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &one);
    cpu_ = cpu >= 0 && ::sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
  }
  ~OneCore() {
    if (had_) ::sched_setaffinity(0, sizeof before_, &before_);
  }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;

  // The core, or -1 when the thread could not be pinned.
  [[nodiscard]] int cpu() const { return cpu_; }
  [[nodiscard]] std::string describe() const {
    return cpu_ >= 0 ? "pinned to core " + std::to_string(cpu_) : "not pinned (sched_setaffinity refused)";
  }

 private:
  cpu_set_t before_{};
  bool had_ = false;
  int cpu_ = -1;
};

}  // namespace zuv::bench
