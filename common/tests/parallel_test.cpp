#include "common/parallel.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace zuv {
namespace {

// Every index visited exactly once, by ranges inside [0, count) that keep
// the minimum chunk, whatever the thread count.
TEST(Parallel, CoversEachIndexOnceWithTheMinimumChunk) {
  struct Case {
    std::size_t count, min_chunk, threads;
  };
  const Case cases[] = {
      {0, 1, 0},     {1, 1, 0},       {7, 1, 0},       {1000, 1, 0}, {1000, 64, 0},
      {1000, 999, 0}, {1000, 5000, 0}, {100003, 97, 0}, {1000, 1, 1}, {1000, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " chunk " << c.min_chunk << " threads " << c.threads);
    std::optional<ParallelLimit> limit;
    if (c.threads != 0) limit.emplace(c.threads);
    std::vector<std::atomic<int>> hits(c.count);
    std::atomic<bool> short_chunk{false};
    std::atomic<int> short_chunks{0};
    parallel_for(
        c.count,
        [&](std::size_t begin, std::size_t end) {
          if (begin >= end || end > c.count) short_chunk = true;
          if (end - begin < c.min_chunk) {
            // Only the last range may be shorter than asked.
            if (end != c.count) short_chunk = true;
            ++short_chunks;
          }
          for (std::size_t i = begin; i < end; ++i) hits[i].fetch_add(1);
        },
        c.min_chunk);
    EXPECT_FALSE(short_chunk.load());
    EXPECT_LE(short_chunks.load(), 1);
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[i].load(), 1) << "index " << i;
  }
}

TEST(Parallel, OneThreadRunsEverythingOnTheCaller) {
  ParallelLimit one(1);
  EXPECT_EQ(parallel_threads(), 1u);
  const auto caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  parallel_for(10000, [&](std::size_t, std::size_t) {
    if (std::this_thread::get_id() != caller) ++elsewhere;
  });
  EXPECT_EQ(elsewhere.load(), 0);
}

// Under run_serially every loop runs on the caller, also on a pool of
// several threads, and the pool is the caller's again after it.
TEST(Parallel, RunSeriallyKeepsEveryLoopOnTheCaller) {
  ParallelPool four(4);
  const auto caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0}, indices{0};
  auto loop = [&] {
    parallel_for(64, [&](std::size_t begin, std::size_t end) {
      if (std::this_thread::get_id() != caller) ++elsewhere;
      indices += static_cast<int>(end - begin);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  };
  run_serially(loop);
  EXPECT_EQ(elsewhere.load(), 0);
  EXPECT_EQ(indices.load(), 64);
  loop();
  EXPECT_GT(elsewhere.load(), 0) << "a loop outside should use the pool";
  EXPECT_EQ(indices.load(), 128);
}

// A pool of its own size cuts loops for its threads and runs them on its
// own workers, with one processor as with many; the process's pool is back
// after it.
TEST(Parallel, OwnPoolRunsOnItsThreadsWhateverTheProcessors) {
  const std::size_t before = parallel_threads();
  {
    ParallelPool four(4);
    EXPECT_EQ(parallel_threads(), 4u);
    std::mutex m;
    std::set<std::thread::id> seen;
    std::atomic<int> chunks{0};
    // Each chunk waits a little, so every worker gets one.
    parallel_for(64, [&](std::size_t, std::size_t) {
      ++chunks;
      {
        std::lock_guard lock(m);
        seen.insert(std::this_thread::get_id());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_EQ(chunks.load(), 16);  // four chunks per thread
    EXPECT_GT(seen.size(), 1u);
    EXPECT_LE(seen.size(), 4u);
    ParallelLimit one(1);
    EXPECT_EQ(parallel_threads(), 1u);
  }
  EXPECT_EQ(parallel_threads(), before);
}

TEST(Parallel, LimitsNestAndRestore) {
  const std::size_t all = parallel_threads();
  EXPECT_GE(all, 1u);
  {
    ParallelLimit two(2);
    EXPECT_EQ(parallel_threads(), std::min<std::size_t>(2, all));
    {
      ParallelLimit one(1);
      EXPECT_EQ(parallel_threads(), 1u);
    }
    EXPECT_EQ(parallel_threads(), std::min<std::size_t>(2, all));
  }
  EXPECT_EQ(parallel_threads(), all);
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// While the caller's own chunk runs long and the other threads have nothing
// left to claim (its loop still listed, as when a lazily built key is first
// asked for inside one block's check of a short chain), the idle threads
// sleep: the process's CPU time over the wait stays a small part of the
// wait, where threads that kept looking for work would burn a core each.
TEST(Parallel, IdleThreadsSleepWhileTheCallersChunkRunsLong) {
  const std::size_t threads = parallel_threads();
  if (threads < 3) GTEST_SKIP() << "needs idle pool threads beside the long chunk";
  const auto caller = std::this_thread::get_id();
  // Helpers may claim every chunk before the caller does; then try again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::atomic<bool> long_chunk{false};
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    // Short chunks take a moment each, so the caller gets one of them.
    parallel_for(threads * 4, [&](std::size_t, std::size_t) {
      const bool is_long = std::this_thread::get_id() == caller && !long_chunk.exchange(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(is_long ? 400 : 2));
    });
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = process_cpu_seconds() - cpu0;
    if (!long_chunk.load()) continue;
    // Spinning threads would use (threads - 1) x wall.
    EXPECT_LT(cpu, 0.25 * wall) << "CPU " << cpu << " s over " << wall << " s with " << threads << " threads";
    return;
  }
  GTEST_SKIP() << "the caller never ran a chunk";
}

// A loop posted while another caller's loop still holds the pool (every
// chunk claimed, one still running) gets the idle threads' help: they wake
// for the new loop although the list of loops never emptied.
TEST(Parallel, ALoopPostedBesideALongOneGetsHelp) {
  if (parallel_threads() < 3) GTEST_SKIP() << "needs an idle pool thread beside both callers";
  std::atomic<bool> release{false};
  std::atomic<bool> long_started{false};
  std::jthread first([&] {
    parallel_for(parallel_threads(), [&](std::size_t begin, std::size_t) {
      if (begin != 0) return;
      long_started = true;
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (!long_started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the others go to sleep
  std::mutex m;
  std::set<std::thread::id> seen;
  const auto caller = std::this_thread::get_id();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto helped = [&] { return std::any_of(seen.begin(), seen.end(), [&](auto id) { return id != caller; }); };
  // Each chunk waits (up to the deadline) until some thread other than the
  // caller has taken one, so the loop cannot finish on the caller alone.
  parallel_for(64, [&](std::size_t, std::size_t) {
    {
      std::lock_guard lock(m);
      seen.insert(std::this_thread::get_id());
    }
    for (;;) {
      {
        std::lock_guard lock(m);
        if (helped()) break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  release = true;
  first.join();
  std::lock_guard lock(m);
  EXPECT_TRUE(helped()) << "no pool thread joined the second loop";
}

// A body that itself calls parallel_for must not wait on a pool that is busy
// running it; the inner loop runs serially on the thread that reached it.
TEST(Parallel, NestedLoopsFinish) {
  std::vector<std::atomic<int>> hits(64 * 64);
  parallel_for(64, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      parallel_for(64, [&](std::size_t b2, std::size_t e2) {
        for (std::size_t j = b2; j < e2; ++j) hits[i * 64 + j].fetch_add(1);
      });
    }
  });
  for (auto& h : hits) ASSERT_EQ(h.load(), 1);
}

// Callers on their own threads whose bodies call parallel_for again: the
// inner loops run serially where they are reached, and every caller finishes
// with its whole range covered.
TEST(Parallel, NestedLoopsOfConcurrentCallersFinish) {
  constexpr int kCallers = 4;
  constexpr std::size_t kOuter = 32, kInner = 32;
  std::vector<std::vector<std::atomic<int>>> hits(kCallers);
  for (auto& h : hits) h = std::vector<std::atomic<int>>(kOuter * kInner);
  {
    std::vector<std::jthread> callers;
    for (int c = 0; c < kCallers; ++c)
      callers.emplace_back([&, c] {
        parallel_for(kOuter, [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i)
            parallel_for(kInner, [&](std::size_t b2, std::size_t e2) {
              for (std::size_t j = b2; j < e2; ++j) hits[c][i * kInner + j].fetch_add(1);
            });
        });
      });
  }
  for (auto& h : hits)
    for (auto& x : h) ASSERT_EQ(x.load(), 1);
}

// Several threads of the program (say, request handlers) share the pool.
TEST(Parallel, ConcurrentCallersEachGetTheirWholeRange) {
  constexpr int kCallers = 6;
  constexpr std::size_t kCount = 20000;
  std::vector<std::vector<std::atomic<int>>> hits(kCallers);
  for (auto& h : hits) h = std::vector<std::atomic<int>>(kCount);
  {
    std::vector<std::jthread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&, c] {
        for (int round = 0; round < 20; ++round) {
          parallel_for(kCount, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) hits[c][i].fetch_add(1);
          });
        }
      });
    }
  }
  for (auto& h : hits) {
    for (auto& x : h) ASSERT_EQ(x.load(), 20);
  }
}

}  // namespace
}  // namespace zuv

namespace zuv {
namespace {

// A child forked while the pool's threads sleep has none of them, and the
// pool's locks and condition variables stay as the parent's threads left
// them: its loops still finish (the node's crash tests fork such children).
TEST(Parallel, AForkedChildRunsItsLoopsItself) {
  if (parallel_threads() < 2) GTEST_SKIP() << "needs pool threads";
  // Forks at every moment of the pool threads' way to sleep: right after a
  // loop, while they spin, and once they sleep.
  for (int round = 0; round < 120; ++round) {
    std::atomic<std::size_t> seen{0};
    parallel_for(1000, [&](std::size_t b, std::size_t e) { seen += e - b; });
    ASSERT_EQ(seen.load(), 1000u);
    if (round % 3 == 1) std::this_thread::sleep_for(std::chrono::microseconds(30));
    if (round % 3 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::size_t covered = 0;
      parallel_for(1000, [&](std::size_t b, std::size_t e) { covered += e - b; });
      ::_exit(covered == 1000 ? 0 : 3);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 2000 && done == 0; ++i) {
      done = ::waitpid(child, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the child's loop never finished (round " << round << ")";
    }
    ASSERT_TRUE(WIFEXITED(status)) << round;
    ASSERT_EQ(WEXITSTATUS(status), 0) << round;
  }
}

}  // namespace
}  // namespace zuv
