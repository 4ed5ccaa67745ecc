// The curve arithmetic a wallet's replay and scan spend their time in, each
// beside a yardstick timed in the same loop, iteration by iteration, so
// other work on the machine weighs on both sides alike:
//   - Pallas variable-base multiplication (constant time) against
//     libsecp256k1's constant-time multiplication (secp256k1_ec_pubkey_tweak_mul,
//     a curve of the same shape with its endomorphism); target within 1.5x.
//   - Trial decryption of one action under both scopes of a key (the common
//     case: not ours) against two libsodium X25519 multiplications; target
//     within 3x.
//   - The note tree's hash (MerkleCRH) against its arithmetic bound: the 52
//     double-and-add steps it performs, timed alone on fixed operands, plus
//     one inversion; target within 2x. Beside it, the looser bound of 104
//     general complete additions plus one inversion.
// Each paired benchmark reports the two times and their ratio as counters;
// a summary after the table says whether each target is met.
#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "bench/load_average.hpp"
#include "orchard/action.hpp"
#include "orchard/keys.hpp"
#include "orchard/merkle.hpp"
#include "orchard/note.hpp"
#include "orchard/note_encryption.hpp"
#include "orchard/sinsemilla.hpp"
#include "pasta/fields.hpp"
#include "pasta/pallas.hpp"

namespace {

using namespace zuv::orchard;
using namespace zuv::pasta;
using Clock = std::chrono::steady_clock;

template <class F>
F sample(std::mt19937_64& g) {
  std::array<std::uint8_t, 64> wide{};
  for (auto& b : wide) b = static_cast<std::uint8_t>(g());
  return F::from_wide(wide);
}

double since(Clock::time_point t0, Clock::time_point t1) {
  return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

// Sums of the two sides of a paired loop, reported as microseconds and a ratio.
struct Pair {
  double ours = 0, yard = 0;
  void report(benchmark::State& state) const {
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = ours / n / 1e3;
    state.counters["yardstick_us"] = yard / n / 1e3;
    state.counters["ratio"] = ours / yard;
  }
};

// ---- variable-base multiplication ----

class Secp256k1Mul {
 public:
  Secp256k1Mul() : ctx_(secp256k1_context_create(SECP256K1_CONTEXT_NONE)) {
    std::array<unsigned char, 32> key{};
    for (int i = 0; i < 32; ++i) {
      key[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i + 1);
      tweak_[static_cast<std::size_t>(i)] = static_cast<unsigned char>(0x55 ^ i);
    }
    ok_ = secp256k1_ec_pubkey_create(ctx_, &pk_, key.data()) == 1;
  }
  ~Secp256k1Mul() { secp256k1_context_destroy(ctx_); }
  Secp256k1Mul(const Secp256k1Mul&) = delete;
  Secp256k1Mul& operator=(const Secp256k1Mul&) = delete;

  bool run() {
    ok_ = ok_ && secp256k1_ec_pubkey_tweak_mul(ctx_, &pk_, tweak_.data()) == 1;
    benchmark::DoNotOptimize(pk_);
    return ok_;
  }

 private:
  secp256k1_context* ctx_;
  secp256k1_pubkey pk_{};
  std::array<unsigned char, 32> tweak_{};
  bool ok_ = false;
};

void BM_PallasMul(benchmark::State& state) {
  std::mt19937_64 g(1);
  PallasPoint p = PallasPoint::generator().mul(sample<Fq>(g));
  const Fq k = sample<Fq>(g);
  for (auto _ : state) {
    p = p.mul(k);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PallasMul)->Unit(benchmark::kMicrosecond);

void BM_Secp256k1ConstantTimeMul(benchmark::State& state) {
  Secp256k1Mul secp;
  for (auto _ : state) {
    if (!secp.run()) state.SkipWithError("libsecp256k1 refused the multiplication");
  }
}
BENCHMARK(BM_Secp256k1ConstantTimeMul)->Unit(benchmark::kMicrosecond);

void BM_PallasMulAgainstSecp256k1(benchmark::State& state) {
  std::mt19937_64 g(2);
  PallasPoint p = PallasPoint::generator().mul(sample<Fq>(g));
  const Fq k = sample<Fq>(g);
  Secp256k1Mul secp;
  Pair pair;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    p = p.mul(k);
    benchmark::DoNotOptimize(p);
    const auto t1 = Clock::now();
    if (!secp.run()) state.SkipWithError("libsecp256k1 refused the multiplication");
    const auto t2 = Clock::now();
    pair.ours += since(t0, t1);
    pair.yard += since(t1, t2);
  }
  pair.report(state);
}
BENCHMARK(BM_PallasMulAgainstSecp256k1)->Unit(benchmark::kMicrosecond);

// ---- trial decryption ----

FullViewingKey wallet(std::uint8_t tag) {
  std::array<std::uint8_t, 32> sk{};
  sk.fill(tag);
  return FullViewingKey::from_spending_key(SpendingKey::from_bytes(sk).value());
}

class FixedRng : public Rng {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(gen_());
  }

 private:
  std::mt19937_64 gen_{3};
};

// An action paying someone else: what nearly every trial decryption meets.
Action action_for_someone_else() {
  FixedRng rng;
  const FullViewingKey other = wallet(2);
  const Fp rho = Fp::from_u64(77);
  const Note note = Note::create(other.address_at(DiversifierIndex{}, Scope::External), 123456, rho, rng);
  const auto cmx = note.cmx()->to_bytes();
  const NoteCiphertexts ct = encrypt_note(note, Memo{}, std::nullopt, std::array<std::uint8_t, 32>{}, cmx, rng);
  const auto g = PallasPoint::generator().to_bytes();
  return Action::form(rho.to_bytes(), g, cmx, ct.epk, ct.enc, ct.out, g).value();
}

class X25519Pair {
 public:
  X25519Pair() {
    randombytes_buf(scalar_.data(), scalar_.size());
    randombytes_buf(other_.data(), other_.size());
    ok_ = crypto_scalarmult_base(point_.data(), other_.data()) == 0;
  }
  bool run() {
    for (int i = 0; i < 2; ++i) ok_ = ok_ && crypto_scalarmult(out_.data(), scalar_.data(), point_.data()) == 0;
    benchmark::DoNotOptimize(out_);
    return ok_;
  }

 private:
  std::array<unsigned char, 32> scalar_{}, other_{}, point_{}, out_{};
  bool ok_ = false;
};

void BM_TrialDecryptBothScopes(benchmark::State& state) {
  const FullViewingKey me = wallet(1);
  const IncomingViewingKey keys[2] = {me.ivk(Scope::External), me.ivk(Scope::Internal)};
  const Action a = action_for_someone_else();
  for (auto _ : state) {
    auto found = try_note_decryption_each(keys, std::span(&a, 1));
    if (found[0] || found[1]) state.SkipWithError("a note for someone else was found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_TrialDecryptBothScopes)->Unit(benchmark::kMicrosecond);

void BM_TwoX25519(benchmark::State& state) {
  X25519Pair x;
  for (auto _ : state) {
    if (!x.run()) state.SkipWithError("X25519 failed");
  }
}
BENCHMARK(BM_TwoX25519)->Unit(benchmark::kMicrosecond);

void BM_TrialDecryptAgainstTwoX25519(benchmark::State& state) {
  const FullViewingKey me = wallet(1);
  const IncomingViewingKey keys[2] = {me.ivk(Scope::External), me.ivk(Scope::Internal)};
  const Action a = action_for_someone_else();
  X25519Pair x;
  Pair pair;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto found = try_note_decryption_each(keys, std::span(&a, 1));
    benchmark::DoNotOptimize(found);
    const auto t1 = Clock::now();
    if (!x.run()) state.SkipWithError("X25519 failed");
    const auto t2 = Clock::now();
    pair.ours += since(t0, t1);
    pair.yard += since(t1, t2);
  }
  pair.report(state);
}
BENCHMARK(BM_TrialDecryptAgainstTwoX25519)->Unit(benchmark::kMicrosecond);

// ---- the note tree's hash ----

// The arithmetic MerkleCRH cannot avoid: 52 double-and-add steps on fixed
// operands and one inversion, with no message handling around them.
Fp merkle_bound(const PallasAffine& q, const PallasAffine& s) {
  sinsemilla_detail::JacobianSum acc{q.x, q.y, Fp::one()};
  for (int i = 0; i < 52; ++i) {
    if (!sinsemilla_detail::double_and_add(acc, s)) std::abort();
  }
  return acc.x * acc.z.square().inverse_vartime();
}

// The looser bound: 104 complete additions and one inversion.
Fp general_bound(const PallasPoint& q, const PallasPoint& s) {
  PallasPoint acc = q;
  for (int i = 0; i < 52; ++i) acc = (acc + s) + acc;
  return acc.X() * acc.Z().inverse_vartime();
}

void BM_MerkleCrh(benchmark::State& state) {
  std::mt19937_64 g(4);
  (void)empty_roots();  // generators and the domain built outside the timing
  Fp left = sample<Fp>(g);
  const Fp right = sample<Fp>(g);
  for (auto _ : state) {
    left = merkle_crh(7, left, right);
    benchmark::DoNotOptimize(left);
  }
}
BENCHMARK(BM_MerkleCrh)->Unit(benchmark::kMicrosecond);

void BM_MerkleCrhAgainstArithmeticBound(benchmark::State& state) {
  std::mt19937_64 g(5);
  (void)empty_roots();
  Fp left = sample<Fp>(g);
  const Fp right = sample<Fp>(g);
  const PallasAffine q = sinsemilla_q("z.cash:Orchard-MerkleCRH").to_affine();
  const PallasAffine s = sinsemilla_s(513).to_affine();
  Pair pair;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    left = merkle_crh(7, left, right);
    benchmark::DoNotOptimize(left);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(merkle_bound(q, s));
    const auto t2 = Clock::now();
    pair.ours += since(t0, t1);
    pair.yard += since(t1, t2);
  }
  pair.report(state);
}
BENCHMARK(BM_MerkleCrhAgainstArithmeticBound)->Unit(benchmark::kMicrosecond);

void BM_MerkleCrhAgainstGeneralAdditions(benchmark::State& state) {
  std::mt19937_64 g(6);
  (void)empty_roots();
  Fp left = sample<Fp>(g);
  const Fp right = sample<Fp>(g);
  const PallasPoint q = sinsemilla_q("z.cash:Orchard-MerkleCRH");
  const PallasPoint s = sinsemilla_s(513);
  Pair pair;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    left = merkle_crh(7, left, right);
    benchmark::DoNotOptimize(left);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(general_bound(q, s));
    const auto t2 = Clock::now();
    pair.ours += since(t0, t1);
    pair.yard += since(t1, t2);
  }
  pair.report(state);
}
BENCHMARK(BM_MerkleCrhAgainstGeneralAdditions)->Unit(benchmark::kMicrosecond);

// ---- summary ----

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type != Run::RT_Iteration && r.aggregate_name != "median") continue;
      benchmark::BenchmarkName name = r.run_name;
      name.repetitions.clear();
      for (const auto& [key, counter] : r.counters) counters_[name.str()][key] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The counter of a run (the median's when repeated, as it comes last).
  std::optional<double> counter(const std::string& run, const std::string& key) const {
    const auto it = counters_.find(run);
    if (it == counters_.end()) return std::nullopt;
    const auto c = it->second.find(key);
    if (c == it->second.end()) return std::nullopt;
    return c->second;
  }

 private:
  std::map<std::string, std::map<std::string, double>> counters_;
};

void print_summary(const RecordingReporter& rep) {
  const std::string load = zuv::bench::load_average();
  std::printf("\nSummary (paired loops; load average %s)\n", load.c_str());
  struct Target {
    const char* run;
    const char* what;
    const char* yardstick;
    double limit;
  };
  const Target targets[] = {
      {"BM_PallasMulAgainstSecp256k1", "Pallas variable-base multiplication", "libsecp256k1 constant-time mul", 1.5},
      {"BM_TrialDecryptAgainstTwoX25519", "trial decryption, one action, both scopes", "two X25519 mul", 3.0},
      {"BM_MerkleCrhAgainstArithmeticBound", "MerkleCRH", "52 double-and-add steps + 1 inversion", 2.0},
      {"BM_MerkleCrhAgainstGeneralAdditions", "MerkleCRH", "104 complete additions + 1 inversion", 2.0},
  };
  for (const auto& t : targets) {
    const auto ratio = rep.counter(std::string(t.run) + "/manual_time", "ratio")
                           .or_else([&] { return rep.counter(t.run, "ratio"); });
    const auto ours = rep.counter(t.run, "ours_us"), yard = rep.counter(t.run, "yardstick_us");
    if (!ratio || !ours || !yard) continue;
    std::printf("  %-42s %8.2f us vs %-40s %8.2f us: %.2fx, target <= %.1fx %s\n", t.what, *ours, t.yardstick, *yard,
                *ratio, t.limit, *ratio <= t.limit ? "met" : "NOT met");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
