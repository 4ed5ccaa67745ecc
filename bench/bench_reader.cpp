// Reading a full 1 MiB block posted by a miner: our strict record reader
// (which builds the Block with every field checked) against two
// general-purpose JSON parsers on the same bytes. The yardstick is
// simdjson's DOM parse with a parser kept from run to run (its usual use);
// nlohmann::json is shown beside it. The input is padded as simdjson needs,
// once, outside the timing; ours reads the same buffer (without the padding).
//
// BM_ReadBlockBeside/<path> runs the two in every iteration, simdjson first
// in one iteration and ours first in the next, so both see the same machine
// load, on one core (bench/one_core.hpp), and reports our time over
// simdjson's as "ratio", once per JSON scanning path this processor runs
// (portable, then SSE2, then AVX2; readers take the last). Each side is timed
// from its call until what it built is gone or reusable: our Block is
// destroyed inside our timing (simdjson's document lives in its parser,
// which the next parse reuses, so it has nothing to free). It repeats five
// times; the summary after the table gives the least and the median ratio
// and the load average.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/load_average.hpp"
#include "bench/one_core.hpp"
#include "core/json/json_scan.hpp"
#include "core/json/json_writer.hpp"
#include "core/json/record_reader.hpp"

namespace {

constexpr std::size_t kBlockBytes = 1 << 20;

std::string hex(std::size_t digits, std::uint64_t& state) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(digits, '0');
  for (char& c : out) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    c = kDigits[state >> 60];
  }
  return out;
}

// 8 transactions of 8 actions with fields of their real lengths; the proofs are
// then lengthened evenly so the block's text is 1 MiB.
zuv::Block full_block(std::size_t proof_digits) {
  std::uint64_t state = 1;
  zuv::Block b;
  b.network = "zuv-shielded-devnet-2";
  b.version = 2;
  b.height = 1234;
  b.parent = hex(64, state);
  b.timestamp = 1793210400;
  b.difficulty = 5000;
  b.nonce = 987654321;
  b.miner = "zuvdev2" + hex(72, state);
  b.reward = 998174766;
  for (int t = 0; t < 8; ++t) {
    zuv::Transaction tx;
    tx.network = "zuv-shielded-devnet-2";
    tx.operation = zuv::Operation::Unshield{"zuvdev2" + hex(72, state), 5000};
    tx.fee = 1000;
    tx.salt = hex(64, state);
    tx.bundle.effects.anchor = hex(64, state);
    tx.bundle.effects.value_balance = 6000;
    for (int a = 0; a < 8; ++a) {
      tx.bundle.effects.actions.push_back({hex(64, state), hex(64, state), hex(64, state), hex(64, state),
                                           hex(1160, state), hex(160, state), hex(64, state)});
      tx.bundle.spend_signatures.push_back(hex(128, state));
    }
    tx.bundle.proof = hex(proof_digits, state);
    tx.bundle.binding_signature = hex(128, state);
    b.transactions.push_back(std::move(tx));
  }
  return b;
}

const std::string& block_text() {
  static const std::string text = [] {
    const std::size_t real_proof = 5440 + 4544 * 8;
    const std::size_t base = zuv::block_json(full_block(real_proof)).size();
    const std::size_t extra = (kBlockBytes - base) / 8;
    std::string t = zuv::block_json(full_block(real_proof + extra));
    auto read = zuv::read_record_json<zuv::Block>(t);
    if (!read || zuv::block_json(*read) != t) {
      std::fprintf(stderr, "benchmark block does not read back\n");
      std::abort();
    }
    return t;
  }();
  return text;
}

void BM_ReadBlockZuv(benchmark::State& state) {
  const std::string& text = block_text();
  for (auto _ : state) {
    auto block = zuv::read_record_json<zuv::Block>(text);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["block_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadBlockZuv)->Unit(benchmark::kMicrosecond);

void BM_ReadBlockNlohmann(benchmark::State& state) {
  const std::string& text = block_text();
  for (auto _ : state) {
    auto document = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["block_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadBlockNlohmann)->Unit(benchmark::kMicrosecond);

const simdjson::padded_string& padded_block_text() {
  static const simdjson::padded_string padded(block_text());
  return padded;
}

void BM_ReadBlockSimdjson(benchmark::State& state) {
  const simdjson::padded_string& text = padded_block_text();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto document = parser.parse(text);
    if (document.error()) {
      state.SkipWithError("simdjson refused the block");
      break;
    }
    benchmark::DoNotOptimize(document.value_unsafe());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(simdjson::get_active_implementation()->name());
}
BENCHMARK(BM_ReadBlockSimdjson)->Unit(benchmark::kMicrosecond);

using Clock = std::chrono::steady_clock;

void BM_ReadBlockBeside(benchmark::State& state) {
  const auto paths = zuv::runnable_json_scan_paths();
  const auto index = static_cast<std::size_t>(state.range(0));
  if (index >= paths.size()) {
    state.SkipWithError("this processor lacks the path");
    return;
  }
  const zuv::ScopedJsonScanPath use(paths[index]);
  const simdjson::padded_string& padded = padded_block_text();
  // The very bytes simdjson reads, without the padding after them.
  const std::string_view text(padded.data(), padded.size());
  simdjson::dom::parser parser;
  if (parser.parse(padded).error()) {
    state.SkipWithError("simdjson refused the block");
    return;
  }
  bool read_ok = true, parsed_ok = true;
  // Each side from its call until what it made is gone (our Block
  // destroyed; simdjson's document stays in the parser for reuse).
  const auto time_ours = [&] {
    const auto t0 = Clock::now();
    {
      auto block = zuv::read_record_json<zuv::Block>(text);
      benchmark::DoNotOptimize(block);
      read_ok = read_ok && block.has_value();
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  const auto time_simdjson = [&] {
    const auto t0 = Clock::now();
    {
      auto document = parser.parse(padded);
      parsed_ok = parsed_ok && !document.error();
      benchmark::DoNotOptimize(document.value_unsafe());
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  double ours = 0, yardstick = 0;
  bool simdjson_first = true;
  for (auto _ : state) {
    double o = 0, y = 0;
    if (simdjson_first) {
      y = time_simdjson();
      o = time_ours();
    } else {
      o = time_ours();
      y = time_simdjson();
    }
    simdjson_first = !simdjson_first;
    yardstick += y;
    ours += o;
    state.SetIterationTime(o);
  }
  if (!read_ok) state.SkipWithError("our reader refused the block");
  if (!parsed_ok) state.SkipWithError("simdjson refused the block");
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ours_us"] = ours / iterations * 1e6;
  state.counters["simdjson_us"] = yardstick / iterations * 1e6;
  state.counters["ratio"] = ours / yardstick;
  state.SetLabel(std::string(zuv::json_scan_path_name(paths[index])));
}
BENCHMARK(BM_ReadBlockBeside)
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(false)
    ->Unit(benchmark::kMicrosecond);

// Keeps each repetition's ratio for the summary.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const auto ratio = r.counters.find("ratio");
      if (ratio != r.counters.end()) ratios_[r.report_label].push_back(ratio->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, std::vector<double>>& ratios() const { return ratios_; }

 private:
  std::map<std::string, std::vector<double>> ratios_;
};

void print_summary(const RecordingReporter& rep, const std::string& pinned) {
  const std::string load = zuv::bench::load_average();
  std::printf("\nSummary (same run, order swapped every iteration, %s; %u hardware threads; load average %s)\n",
              pinned.c_str(), std::thread::hardware_concurrency(), load.c_str());
  std::printf("  simdjson implementation: %s; readers use the %s path\n",
              simdjson::get_active_implementation()->name().c_str(),
              std::string(zuv::json_scan_path_name(zuv::current_json_scanner().path)).c_str());
  for (const auto path : zuv::runnable_json_scan_paths()) {
    const std::string name(zuv::json_scan_path_name(path));
    auto it = rep.ratios().find(name);
    if (it == rep.ratios().end() || it->second.empty()) continue;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const double median = v[v.size() / 2];
    std::printf("  reading the 1 MiB block, %s path: %.2fx simdjson's DOM parse (min %.2f, median %.2f of %zu)",
                name.c_str(), median, v.front(), median, v.size());
    if (path == zuv::current_json_scanner().path) {
      std::printf("; target within 1.5x: %s", median <= 1.5 ? "met" : "NOT met");
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const zuv::bench::OneCore core;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter, core.describe());
  benchmark::Shutdown();
  return 0;
}
