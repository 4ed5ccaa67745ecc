// Batch verification: the proofs of 16 two-action bundles checked as one
// batch (orchard::verify_proofs, one combined multi-scalar multiplication)
// beside the same 16 checked one by one (verify_proof), the yardstick. Each
// iteration times both on the same proofs, in alternating order, so both see
// the same load; the ratio is of the sums (target: at most 0.25x). The
// second argument is the thread count (0: all hardware threads). Three
// repetitions; the summary gives the min and median ratio and the load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_average.hpp"
#include "common/parallel.hpp"
#include "orchard/proof.hpp"
#include "orchard/tests/action_support.hpp"

namespace {

using namespace zuv;
using namespace zuv::orchard;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr std::size_t kBundles = 16;
constexpr std::size_t kActions = 2;

struct Proven {
  std::vector<testing::Statement> statements;
  std::vector<std::vector<std::uint8_t>> proofs;
  std::vector<ProofStatement> batch;
};

// Distinct statements, each with its own proof; made once.
const Proven& proven() {
  static const Proven p = [] {
    Proven out;
    for (std::size_t i = 0; i < kBundles; ++i) {
      auto rng = testing::seeded(static_cast<std::uint8_t>(40 + i));
      out.statements.push_back(testing::statement(kActions, rng));
      auto proof = create_proof(proving_key(), out.statements.back().instances, out.statements.back().witnesses, rng);
      if (!proof) std::abort();
      out.proofs.push_back(std::move(*proof));
    }
    for (std::size_t i = 0; i < kBundles; ++i) out.batch.push_back({out.statements[i].instances, out.proofs[i]});
    return out;
  }();
  return p;
}

void BM_BatchVerify(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::unique_ptr<ParallelLimit> limit;
  if (state.range(1) > 0) limit = std::make_unique<ParallelLimit>(static_cast<std::size_t>(state.range(1)));
  const Proven& p = proven();
  const std::span<const ProofStatement> batch = std::span(p.batch).first(n);
  auto one_by_one = [&] {
    const auto t0 = Clock::now();
    for (const auto& s : batch)
      if (!verify_proof(verifying_key(), s.instances, s.proof)) state.SkipWithError("a proof was refused");
    return seconds_since(t0);
  };
  auto together = [&] {
    const auto t0 = Clock::now();
    if (!verify_proofs(verifying_key(), batch)) state.SkipWithError("the batch was refused");
    return seconds_since(t0);
  };
  double t_batch = 0, t_single = 0;
  bool batch_first = false;
  for (auto _ : state) {
    double b, s;
    if (batch_first) {
      b = together();
      s = one_by_one();
    } else {
      s = one_by_one();
      b = together();
    }
    batch_first = !batch_first;
    state.SetIterationTime(b);
    t_batch += b;
    t_single += s;
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["one_by_one_ms"] = t_single / iters * 1e3;
  state.counters["ratio"] = t_batch / t_single;
}
BENCHMARK(BM_BatchVerify)
    ->Args({kBundles, 0})
    ->Args({kBundles, 1})
    ->MinTime(2.0)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Keeps every repetition's ratio for the summary.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      benchmark::BenchmarkName name = r.run_name;
      name.repetitions.clear();
      const auto ratio = r.counters.find("ratio");
      if (ratio != r.counters.end()) ratios_[name.str()].push_back(ratio->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, std::vector<double>>& ratios() const { return ratios_; }

 private:
  std::map<std::string, std::vector<double>> ratios_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)verifying_key();
  (void)proven();
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string load = zuv::bench::load_average();
  std::printf("\nSummary (same run; %u hardware threads; load average %s)\n", std::thread::hardware_concurrency(),
              load.c_str());
  for (auto [name, ratios] : reporter.ratios()) {
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    std::printf("  %zu two-action bundles as one batch, %s: %.3fx of one by one (min %.3fx, median of %zu; target "
                "0.25x: %s)\n",
                kBundles, name.find("/1/") != std::string::npos ? "one thread" : "all threads", median, ratios.front(),
                ratios.size(), median <= 0.25 ? "met" : "NOT met");
  }
  benchmark::Shutdown();
  return 0;
}
