// The action proof: building its keys, proving and verifying bundles of 2
// and 8 actions, each beside its bound measured in the same run and with the
// same thread count. T is the time of one multi-scalar multiplication of
// 2^11 points:
//   - proving n actions: (22 n + 20) T, the commitments and openings the
//     proof needs (target: within 2.5x);
//   - verifying: one MSM of 2^11 + 78 + 22 n points, the verifier's final
//     check (target: within 1.5x);
//   - key building from nothing (generators, tables, circuit, keygen): under 3 s.
// The second argument of a run is its thread count (0: all hardware threads).
// A summary of the ratios follows the table, with the load average.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_average.hpp"
#include "common/parallel.hpp"
#include "orchard/circuit_action.hpp"
#include "orchard/proof.hpp"
#include "orchard/tests/action_support.hpp"
#include "pasta/msm.hpp"
#include "zk/params.hpp"

namespace {

using namespace zuv;
using namespace zuv::orchard;
using namespace zuv::pasta;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Cold key building, timed once in main() before anything else touches the
// generators or the circuit.
double g_cold_keys = 0;

// An MSM over `points` random scalars and the commitment generators (repeated
// past 2^12): the yardstick.
class Yardstick {
 public:
  explicit Yardstick(std::size_t points) {
    std::mt19937_64 gen(3);
    const auto g = zk::Params::get().g();
    for (std::size_t i = 0; i < points; ++i) {
      scalars_.push_back(Fp::from_u64(gen()) * Fp::from_u64(gen()) * Fp::from_u64(gen()) * Fp::from_u64(gen()));
      points_.push_back(g[i % g.size()]);
    }
  }
  double seconds() const {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(pasta::msm_vartime(scalars_, points_));
    return seconds_since(t0);
  }

 private:
  std::vector<Fp> scalars_;
  std::vector<pasta::VestaAffine> points_;
};

const testing::Statement& statement(std::size_t n) {
  static std::map<std::size_t, testing::Statement> cache;
  auto it = cache.find(n);
  if (it == cache.end()) {
    auto rng = testing::seeded(static_cast<std::uint8_t>(n));
    it = cache.emplace(n, testing::statement(n, rng)).first;
  }
  return it->second;
}

std::unique_ptr<ParallelLimit> limit_for(std::int64_t threads) {
  if (threads <= 0) return nullptr;
  return std::make_unique<ParallelLimit>(static_cast<std::size_t>(threads));
}

void BM_KeyBuilding(benchmark::State& state) {
  const auto limit = limit_for(state.range(0));
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto keys = circuit::build_action_keys();
    state.SetIterationTime(seconds_since(t0));
    if (!keys) state.SkipWithError(keys.error().message.c_str());
    benchmark::DoNotOptimize(keys);
  }
  state.counters["cold_ms"] = g_cold_keys * 1e3;
}
BENCHMARK(BM_KeyBuilding)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

// Each iteration times the operation and, right after it, the yardstick, so
// both see the same load; the ratio is of the sums.
void BM_Prove(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto limit = limit_for(state.range(1));
  const auto& st = statement(n);
  const Yardstick yard(std::size_t{1} << circuit::kActionK);
  auto rng = testing::seeded(90);
  double total = 0, t_msm = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto proof = create_proof(proving_key(), st.instances, st.witnesses, rng);
    const double t = seconds_since(t0);
    if (!proof) state.SkipWithError(proof.error().message.c_str());
    benchmark::DoNotOptimize(proof);
    state.SetIterationTime(t);
    total += t;
    t_msm += (yard.seconds() + yard.seconds() + yard.seconds()) / 3;
  }
  const double iters = static_cast<double>(state.iterations()), msms = 22.0 * static_cast<double>(n) + 20;
  state.counters["T_ms"] = t_msm / iters * 1e3;
  state.counters["bound_ms"] = msms * t_msm / iters * 1e3;
  state.counters["ratio"] = total / (msms * t_msm);
}
BENCHMARK(BM_Prove)
    ->Args({2, 0})
    ->Args({8, 0})
    ->Args({2, 1})
    ->Args({8, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_Verify(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto limit = limit_for(state.range(1));
  const auto& st = statement(n);
  auto rng = testing::seeded(91);
  const auto proof = create_proof(proving_key(), st.instances, st.witnesses, rng);
  if (!proof) {
    state.SkipWithError(proof.error().message.c_str());
    return;
  }
  const Yardstick yard((std::size_t{1} << circuit::kActionK) + 78 + 22 * n);
  double total = 0, t_msm = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto ok = verify_proof(verifying_key(), st.instances, *proof);
    const double t = seconds_since(t0);
    if (!ok) state.SkipWithError(ok.error().message.c_str());
    state.SetIterationTime(t);
    total += t;
    t_msm += yard.seconds();
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["bound_ms"] = t_msm / iters * 1e3;
  state.counters["ratio"] = total / t_msm;
}
BENCHMARK(BM_Verify)
    ->Args({2, 0})
    ->Args({8, 0})
    ->Args({2, 1})
    ->Args({8, 1})
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Keeps each run's ratio and time for the summary.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      benchmark::BenchmarkName name = r.run_name;
      name.repetitions.clear();
      const auto ratio = r.counters.find("ratio");
      if (ratio != r.counters.end()) ratios_[name.str()] = ratio->second.value;
      if (r.run_type == Run::RT_Iteration) ms_[name.str()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& ratios() const { return ratios_; }
  std::optional<double> ms(const std::string& name) const {
    auto it = ms_.find(name);
    if (it == ms_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, double> ratios_, ms_;
};

void print_summary(const RecordingReporter& rep) {
  const std::string load = zuv::bench::load_average();
  std::printf("\nSummary (same run; %u hardware threads; load average %s)\n", std::thread::hardware_concurrency(), load.c_str());
  std::printf("  key building from nothing (first use in the process): %.0f ms: %s (target under 3 s)\n",
              g_cold_keys * 1e3, g_cold_keys < 3 ? "met" : "NOT met");
  for (const char* threads : {"0", "1"}) {
    const auto ms = rep.ms(std::string("BM_KeyBuilding/") + threads + "/iterations:3/manual_time");
    if (ms) std::printf("  key building again, %s: %.0f ms\n", threads[0] == '0' ? "all threads" : "one thread", *ms);
  }
  for (const auto& [name, ratio] : rep.ratios()) {
    const bool prove = name.find("Prove") != std::string::npos;
    const double target = prove ? 2.5 : 1.5;
    const auto slash = name.find('/');
    const auto rest = name.substr(slash + 1);
    const auto n = rest.substr(0, rest.find('/'));
    const auto threads = rest.substr(rest.find('/') + 1, rest.find('/', rest.find('/') + 1) - rest.find('/') - 1);
    std::printf("  %s %s actions, %s: %.2fx its bound (target %.1fx: %s)\n", prove ? "proving" : "verifying",
                n.c_str(), threads == "0" ? "all threads" : "one thread", ratio, target,
                ratio <= target ? "met" : "NOT met");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto t0 = Clock::now();
  (void)proving_key();
  g_cold_keys = seconds_since(t0);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
