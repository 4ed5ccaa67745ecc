/*
 * Sums block fees without wrapping, runs a multithreaded nonce search over one block template, and
 * formats the per-round statistics line. run_mining_workers starts one mine_worker per thread;
 * worker t tries nonces t, t+threads, t+2·threads, …, so the workers never try the same nonce. All
 * workers share the `found` flag, which stops them all, and the `hashes` counter. Once every
 * worker has joined, the first found block in index order is returned.
 */
#include "cli/miner.hpp"

#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/checked.hpp"
#include "core/consensus/block_id.hpp"

namespace zuv::cli {

Result<std::uint64_t> sum_block_fees(const Block& block) {
  std::uint64_t sum = 0;
  for (const Transaction& tx : block.transactions) {
    // checked_add refuses a sum past UINT64_MAX, so the statistics report a failure instead of a
    // wrapped total.
    const auto more = checked_add(sum, tx.fee);
    if (!more) return fail("fee statistics overflow");
    sum = *more;
  }
  return sum;
}

std::optional<Block> mine_worker(Block copy, std::uint64_t start_nonce, std::uint64_t stride, MonotonicTime t0,
                                 std::atomic<bool>& found, std::atomic<std::uint64_t>& hashes,
                                 std::uint64_t cpu_percent) {
  using namespace std::chrono;
  copy.nonce = start_nonce;
  for (;;) {
    // A relaxed load is enough here: the flag only tells workers to stop. The block itself comes
    // back through the return value after the join.
    if (found.load(std::memory_order_relaxed)) return std::nullopt;
    // The age is truncated to whole seconds, so a round 29.9 s old keeps searching and one 30.0 s
    // old stops.
    if (duration_cast<seconds>(steady_clock::now() - t0).count() >= kRoundSeconds) return std::nullopt;
    const auto a = steady_clock::now();
    const bool ok = check_proof_of_work(copy);
    hashes.fetch_add(1, std::memory_order_relaxed);
    if (cpu_percent < 100) {
      // Sleep in proportion to the measured check, so the worker computes
      // about cpu_percent of the time.
      const double factor = static_cast<double>(100 - cpu_percent) / static_cast<double>(cpu_percent);
      // Example: cpu_percent 20 gives factor 80/20 = 4. A check that took 1 µs is then followed by
      // a 4 µs sleep, so the worker computes 1 of every 5 µs. At 100 or above there is no sleep.
      const double busy_ns = static_cast<double>(duration_cast<nanoseconds>(steady_clock::now() - a).count());
      std::this_thread::sleep_for(nanoseconds(std::llround(busy_ns * factor)));
    }
    if (ok) {
      found.store(true, std::memory_order_relaxed);
      return copy;
    }
    // Example: with stride 4 and nonce UINT64_MAX−2, adding 4 would wrap around into nonces other
    // workers have tried, so the worker stops instead.
    if (copy.nonce > UINT64_MAX - stride) return std::nullopt;
    copy.nonce += stride;
  }
}

std::optional<Block> run_mining_workers(const Block& block_template, std::size_t threads, MonotonicTime t0,
                                        std::atomic<bool>& found, std::atomic<std::uint64_t>& hashes,
                                        std::uint64_t cpu_percent) {
  // Each thread writes only its own slot, so no lock is needed. The slots are read only after the
  // join.
  std::vector<std::optional<Block>> results(threads);
  {
    // The inner scope makes the jthread destructors join every worker before `results` is read.
    // With threads 0 no worker runs and the result is nullopt.
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
      // `t` is captured by value because the loop variable changes. Everything else, including
      // `results`, is captured by reference and outlives the threads.
      workers.emplace_back([&, t] {
        results[t] = mine_worker(block_template, t, threads, t0, found, hashes, cpu_percent);
      });
    }
  }  // joins every worker, in index order
  for (auto& r : results)
    if (r) return std::move(r);
  return std::nullopt;
}

std::string mining_stats_line(double hashrate, std::uint64_t accepted, std::int32_t rejected,
                              std::uint64_t accepted_reward_atoms) {
  char line[160];
  std::snprintf(line, sizeof line, "hashrate=%.2f accepted=%llu rejected=%d accepted_reward_atoms=%llu\n", hashrate,
                static_cast<unsigned long long>(accepted), rejected,
                static_cast<unsigned long long>(accepted_reward_atoms));
  return line;
}

}  // namespace zuv::cli
