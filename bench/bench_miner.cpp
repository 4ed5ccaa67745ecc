// The miner's hash rate next to bare Argon2id calls of the same parameters in
// the same run: with one worker at 100 % CPU it should keep at least 95 % of
// the bare single-core rate, and with a worker per core at least 0.9 x cores x
// the single-worker rate. Rates are in the "hashes_per_second" counters.
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <thread>

#include "cli/miner.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/genesis.hpp"

namespace {

// An empty template at the highest difficulty, so a round practically never
// ends with a find and every worker hashes for the whole window.
zuv::Block hard_template() {
  zuv::Block b = zuv::genesis_block();
  b.height = 1;
  b.parent = std::string(64, 'a');
  b.difficulty = 1'000'000;
  b.miner = "zuvdev2" + std::string(72, 'b');
  b.reward = 998'174'766;
  return b;
}

constexpr auto kWindow = std::chrono::seconds(3);

void BM_BareArgon2idOneCore(benchmark::State& state) {
  const std::string preimage = zuv::typed_block_preimage(hard_template());
  std::array<std::uint8_t, 32> out{};
  std::uint64_t hashes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(argon2id_hash_raw(1, 1024, 1, preimage.data(), preimage.size(),
                                               zuv::PROOF_OF_WORK_SALT.data(), zuv::PROOF_OF_WORK_SALT.size(),
                                               out.data(), out.size()));
    ++hashes;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["hashes_per_second"] = static_cast<double>(hashes) / seconds;
}

// One mining round cut to the window: t0 is set back so that the workers'
// 30-second limit falls kWindow from now.
void BM_MinerRound(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  const zuv::Block tmpl = hard_template();
  double rate = 0;
  for (auto _ : state) {
    std::atomic<bool> found{false};
    std::atomic<std::uint64_t> hashes{0};
    const auto now = std::chrono::steady_clock::now();
    const auto t0 = now - (std::chrono::seconds(zuv::cli::kRoundSeconds) - kWindow);
    benchmark::DoNotOptimize(zuv::cli::run_mining_workers(tmpl, threads, t0, found, hashes, 100));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - now).count();
    rate = static_cast<double>(hashes.load()) / seconds;
  }
  state.counters["hashes_per_second"] = rate;
  state.counters["threads"] = static_cast<double>(threads);
}

BENCHMARK(BM_BareArgon2idOneCore)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_MinerRound)->Arg(1)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MinerRound)->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))->Iterations(1)->UseRealTime();

}  // namespace
