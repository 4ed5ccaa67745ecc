// Fp multiplication (the Pallas base field, Montgomery form, four limbs)
// beside a library's Montgomery product on the same modulus, built as a
// target of the tree (bench/CMakeLists.txt), so ours is compiled with the
// flags of the build folder it is built in: bench/fp_mul_side_by_side.sh
// builds it in the release tree and runs it on one core.
//
// The yardstick is OpenSSL's BN_mod_mul_montgomery (libcrypto, a Debian
// package the tree already links; its x86-64 product is bn_mul_mont in
// assembly). It pays BIGNUM bookkeeping around the product that a fixed-size
// field type does not, so it is a loose bound; the yardstick the goal names,
// BLST, has no Debian package for this release (bench/README.md).
//
// Two shapes, each side timed in the same iteration, the order swapped every
// iteration, five repetitions: a dependent chain of 256 products (latency)
// and 1024 independent products over arrays (throughput, as FFTs and point
// formulas use it). The summary gives ns per product of each side and the
// min and median ratio, ours over OpenSSL's, with the load average.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/load_average.hpp"
#include "bench/one_core.hpp"
#include "pasta/fields.hpp"

namespace {

using zuv::pasta::Fp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChain = 256;
constexpr std::size_t kArray = 1024;

Fp sample(std::mt19937_64& g) {
  std::array<std::uint8_t, 64> wide{};
  for (auto& b : wide) b = static_cast<std::uint8_t>(g());
  return Fp::from_wide(wide);
}

// OpenSSL's Montgomery arithmetic modulo the Pallas base field's prime.
class OpenSslField {
 public:
  OpenSslField() : ctx_(BN_CTX_new()), mont_(BN_MONT_CTX_new()), p_(BN_new()) {
    BN_hex2bn(&p_, "40000000000000000000000000000000224698fc094cf91b992d30ed00000001");
    ok_ = ctx_ && mont_ && p_ && BN_MONT_CTX_set(mont_, p_, ctx_) == 1;
  }
  ~OpenSslField() {
    for (BIGNUM* b : owned_) BN_free(b);
    BN_free(p_);
    BN_MONT_CTX_free(mont_);
    BN_CTX_free(ctx_);
  }
  OpenSslField(const OpenSslField&) = delete;
  OpenSslField& operator=(const OpenSslField&) = delete;

  // A random element in Montgomery form, owned by this object.
  BIGNUM* sample(std::mt19937_64& g) {
    std::array<unsigned char, 64> wide{};
    for (auto& b : wide) b = static_cast<unsigned char>(g());
    BIGNUM* x = BN_bin2bn(wide.data(), static_cast<int>(wide.size()), nullptr);
    ok_ = ok_ && x && BN_nnmod(x, x, p_, ctx_) == 1 && BN_to_montgomery(x, x, mont_, ctx_) == 1;
    // Room for the product, so no product reallocates.
    ok_ = ok_ && bn_wexpand_ok(x);
    owned_.push_back(x);
    return x;
  }
  void mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
    ok_ = BN_mod_mul_montgomery(r, a, b, mont_, ctx_) == 1 && ok_;
  }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  static bool bn_wexpand_ok(BIGNUM* x) {
    // BN_set_bit grows the number's storage; clearing the bit again keeps the value.
    return BN_set_bit(x, 511) == 1 && BN_clear_bit(x, 511) == 1;
  }
  BN_CTX* ctx_;
  BN_MONT_CTX* mont_;
  BIGNUM* p_;
  std::vector<BIGNUM*> owned_;
  bool ok_ = false;
};

double since(Clock::time_point t0, Clock::time_point t1) {
  return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

// Times both sides once, the yardstick first every other call.
template <class Ours, class Yard>
void time_pair(bool& yard_first, double& ours, double& yard, Ours&& run_ours, Yard&& run_yard) {
  const auto t0 = Clock::now();
  if (yard_first) {
    run_yard();
  } else {
    run_ours();
  }
  const auto t1 = Clock::now();
  if (yard_first) {
    run_ours();
  } else {
    run_yard();
  }
  const auto t2 = Clock::now();
  (yard_first ? yard : ours) += since(t0, t1);
  (yard_first ? ours : yard) += since(t1, t2);
  yard_first = !yard_first;
}

void report(benchmark::State& state, double ours, double yard, std::size_t products) {
  const auto n = static_cast<double>(state.iterations()) * static_cast<double>(products);
  state.counters["ours_ns"] = ours / n;
  state.counters["openssl_ns"] = yard / n;
  state.counters["ratio"] = ours / yard;
}

void BM_FpMulChainBeside(benchmark::State& state) {
  std::mt19937_64 g(1);
  Fp a = sample(g);
  const Fp b = sample(g);
  OpenSslField ossl;
  BIGNUM* x = ossl.sample(g);
  BIGNUM* y = ossl.sample(g);
  double ours = 0, yard = 0;
  bool yard_first = false;
  for (auto _ : state) {
    time_pair(
        yard_first, ours, yard,
        [&] {
          for (std::size_t i = 0; i < kChain; ++i) {
            a = a * b;
            benchmark::DoNotOptimize(a);
          }
        },
        [&] {
          for (std::size_t i = 0; i < kChain; ++i) ossl.mul(x, x, y);
          benchmark::DoNotOptimize(x);
        });
  }
  if (!ossl.ok()) state.SkipWithError("OpenSSL refused");
  report(state, ours, yard, kChain);
}
BENCHMARK(BM_FpMulChainBeside)->Repetitions(5);

void BM_FpMulIndependentBeside(benchmark::State& state) {
  std::mt19937_64 g(2);
  std::vector<Fp> a(kArray), b(kArray), c(kArray);
  for (auto& v : a) v = sample(g);
  for (auto& v : b) v = sample(g);
  OpenSslField ossl;
  std::vector<BIGNUM*> xa(kArray), xb(kArray), xc(kArray);
  for (auto& v : xa) v = ossl.sample(g);
  for (auto& v : xb) v = ossl.sample(g);
  for (auto& v : xc) v = ossl.sample(g);
  double ours = 0, yard = 0;
  bool yard_first = false;
  for (auto _ : state) {
    time_pair(
        yard_first, ours, yard,
        [&] {
          for (std::size_t i = 0; i < kArray; ++i) c[i] = a[i] * b[i];
          benchmark::DoNotOptimize(c.data());
          benchmark::ClobberMemory();
        },
        [&] {
          for (std::size_t i = 0; i < kArray; ++i) ossl.mul(xc[i], xa[i], xb[i]);
          benchmark::DoNotOptimize(xc.data());
          benchmark::ClobberMemory();
        });
  }
  if (!ossl.ok()) state.SkipWithError("OpenSSL refused");
  report(state, ours, yard, kArray);
}
BENCHMARK(BM_FpMulIndependentBeside)->Repetitions(5);

// Keeps each repetition's counters for the summary.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      benchmark::BenchmarkName name = r.run_name;
      name.repetitions.clear();
      for (const auto& [key, counter] : r.counters) values_[name.str()][key].push_back(counter.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Sorted values of one counter over the repetitions.
  std::vector<double> values(const std::string& run, const std::string& key) const {
    const auto it = values_.find(run);
    if (it == values_.end()) return {};
    const auto c = it->second.find(key);
    if (c == it->second.end()) return {};
    std::vector<double> v = c->second;
    std::sort(v.begin(), v.end());
    return v;
  }

 private:
  std::map<std::string, std::map<std::string, std::vector<double>>> values_;
};

void print_summary(const RecordingReporter& rep, const std::string& pinned) {
  std::printf("\nSummary (each side in the same iteration, order swapped every iteration, %s; load average %s)\n",
              pinned.c_str(), zuv::bench::load_average().c_str());
  for (const char* run : {"BM_FpMulChainBeside", "BM_FpMulIndependentBeside"}) {
    const auto ours = rep.values(run, "ours_ns"), yard = rep.values(run, "openssl_ns"),
               ratio = rep.values(run, "ratio");
    if (ratio.empty()) continue;
    const auto med = [](const std::vector<double>& v) { return v[v.size() / 2]; };
    std::printf("  %-26s ours %6.2f ns (min %6.2f)  OpenSSL %6.2f ns (min %6.2f)  ours/OpenSSL: median %.2f, min %.2f"
                " of %zu\n",
                run, med(ours), ours.front(), med(yard), yard.front(), med(ratio), ratio.front(), ratio.size());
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
