// The idle rule across a suspend: the clock counts time asleep, and a wallet
// left open over a suspend is locked on wake with one "wallet-locked".
#include "desktop/idle_clock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "desktop/tests/desktop_fixture.hpp"

namespace zuv::desktop {
namespace {

using namespace std::chrono_literals;
using testing::args;
using testing::call;
using testing::has_session;
using testing::member;
using testing::QuickWorld;

#ifdef __linux__
// Runs in a forked child: enters a new time namespace in which the machine
// has slept 1000 s more than it has been awake, then compares the idle clock
// with the waking clock (steady_clock). Exit 0: the idle clock shows the
// sleep; 1: it does not; 2: time namespaces are not available here.
[[noreturn]] void compare_clocks_in_a_slept_namespace() {
  if (::unshare(CLONE_NEWTIME) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWTIME) != 0) ::_exit(2);
  const int offsets = ::open("/proc/self/timens_offsets", O_WRONLY);
  if (offsets < 0) ::_exit(2);
  constexpr char kSlept[] = "boottime 1000 0\n";
  const bool written = ::write(offsets, kSlept, sizeof kSlept - 1) == static_cast<ssize_t>(sizeof kSlept - 1);
  ::close(offsets);
  const int ns = ::open("/proc/self/ns/time_for_children", O_RDONLY);
  if (!written || ns < 0 || ::setns(ns, CLONE_NEWTIME) != 0) ::_exit(2);
  const auto asleep = IdleClock::now().time_since_epoch() - std::chrono::steady_clock::now().time_since_epoch();
  ::_exit(asleep >= 999s && asleep < 1100s ? 0 : 1);
}

TEST(IdleClock, CountsTheTimeTheMachineSlept) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) compare_clocks_in_a_slept_namespace();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no time namespace can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the idle clock stood still while the machine slept";
}
#endif

TEST(IdleTimer, WaitsItsPeriodOnTheIdleClockAndEndsAtOnceOnStop) {
  auto timer = IdleTimer::create();
  ASSERT_TRUE(timer) << timer.error().message;
  std::stop_source never;
  for (const auto period : {1ms, 20ms}) {
    const auto start = IdleClock::now();
    EXPECT_TRUE(timer->wait(period, never.get_token()));
    EXPECT_GE(IdleClock::now() - start, period);
  }

  // An hour's pause, stopped from another thread while it waits.
  std::stop_source stop;
  auto waited = std::async(std::launch::async, [&] { return timer->wait(1h, stop.get_token()); });
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(waited.get());
  EXPECT_FALSE(timer->wait(1h, stop.get_token()));  // already stopped: no wait at all
}

// A machine that runs and sleeps by hand. The core's clock is the one that
// counts both, as the idle clock does; `awake` is what a clock that stops in
// a suspend would show.
struct Machine {
  QuickWorld world;
  std::chrono::nanoseconds awake{0};

  void run(std::chrono::nanoseconds t) {
    awake += t;
    world.advance(t);
  }
  void sleep(std::chrono::nanoseconds t) { world.advance(t); }
};

const std::string kUnlock = args(R"({"action":"unlock","path":"/w/a.wallet","password":"pw"})");

TEST(IdleLockAcrossSuspend, WallTimeAsleepCountsTowardTheFiveMinutes) {
  struct Case {
    const char* why;
    std::chrono::seconds before, asleep, after;
    bool locked_on_wake;
  };
  const Case cases[] = {
      {"300 s of sleep alone", 0s, 300s, 0s, true},
      {"100 s used, 200 s asleep", 100s, 200s, 0s, true},
      {"an hour asleep", 10s, 3600s, 0s, true},
      {"299 s in all: still open", 100s, 199s, 0s, false},
      {"the missing second after waking", 100s, 199s, 1s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Machine m;
    WalletApp app(m.world.seam, SecretBytes());
    ASSERT_EQ(member(call(app, kUnlock), "locked"), "false");
    m.run(c.before);
    EXPECT_EQ(app.idle_pass(), Result<bool>(false));
    m.sleep(c.asleep);
    m.run(c.after);
    // Far less than 300 s of waking time went by: a clock that stops in a
    // suspend would keep the wallet open here.
    EXPECT_LT(m.awake, 300s);
    EXPECT_EQ(app.idle_pass(), Result<bool>(c.locked_on_wake));
    EXPECT_EQ(has_session(app), !c.locked_on_wake);
    EXPECT_EQ(app.idle_pass(), Result<bool>(false));
    EXPECT_EQ(m.world.events->events().size(), c.locked_on_wake ? 1u : 0u);
  }
}

TEST(IdleLockAcrossSuspend, IdleThreadLocksOnWakeWithOneEvent) {
  Machine m;
  WalletApp app(m.world.seam, SecretBytes());
  ASSERT_TRUE(call(app, kUnlock));
  ASSERT_TRUE(app.start_idle_watch(5ms));
  m.run(60s);
  std::this_thread::sleep_for(30ms);  // several passes: not idle yet
  EXPECT_TRUE(has_session(app));
  m.sleep(240s);
  for (int i = 0; i < 3000 && has_session(app); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(has_session(app));
  std::this_thread::sleep_for(30ms);  // several more passes
  app.stop_idle_watch();
  EXPECT_EQ(m.world.events->events(), std::vector<std::string>{"wallet-locked"});
}

TEST(IdleLockAcrossSuspend, FirstRequestOnWakeLocksBeforeTheIdleThreadWithOneEvent) {
  Machine m;
  WalletApp app(m.world.seam, SecretBytes());
  ASSERT_TRUE(call(app, kUnlock));
  m.run(30s);
  m.sleep(270s);
  // The page is used again before the idle thread's next pass.
  EXPECT_EQ(call(app, args(R"({"action":"balance"})")).error(), "Cüzdan kilitli");
  EXPECT_FALSE(has_session(app));
  EXPECT_EQ(app.idle_pass(), Result<bool>(false));
  EXPECT_EQ(m.world.events->events(), std::vector<std::string>{"wallet-locked"});
  EXPECT_EQ(*m.world.fetches, 0);
}

}  // namespace
}  // namespace zuv::desktop
