// The curve arithmetic a wallet's replay and scan spend their time in, each
// beside a yardstick timed in the same loop, iteration by iteration, the
// order of the two sides swapped every iteration, the whole program on one
// core (bench/one_core.hpp), so other work on the machine weighs on both
// sides alike:
//   - Pallas variable-base multiplication (constant time) against
//     libsecp256k1's constant-time multiplication, the one inside
//     secp256k1_ecdh (a curve of the same shape with its endomorphism), given
//     a hash function that only copies the affine x and y out, so no SHA-256
//     is timed; target within 1.5x. The same work on both sides: an affine
//     point and a 32-byte scalar in, the product out as an affine point (an
//     inversion on both sides). Beside it, for reference only, libsecp256k1's
//     tweak multiplication (secp256k1_ec_pubkey_tweak_mul), which is
//     variable-time: it takes a fraction of its time for a small scalar (the
//     scalar 1 is timed as well), so it is no yardstick for a constant-time
//     multiplication.
//   - Trial decryption of one action under both scopes of a key (the common
//     case: not ours) against two libsodium X25519 multiplications; target
//     within 3x.
//   - The note tree's hash (MerkleCRH) against its arithmetic bound: the 52
//     double-and-add steps it performs, timed alone on fixed operands, plus
//     one inversion; target within 2x. Beside it, the looser bound of 104
//     general complete additions plus one inversion.
// Each paired benchmark runs 5 repetitions and reports the two times and
// their ratio as counters; the summary after the table gives the min and
// median ratio of the repetitions and says whether each target is met.
#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_average.hpp"
#include "bench/one_core.hpp"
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
  bool yard_first = false;
  // Times one run of each side, the yardstick first every other call.
  template <class Ours, class Yard>
  void time(Ours&& run_ours, Yard&& run_yard) {
    if (yard_first) {
      const auto t0 = Clock::now();
      run_yard();
      const auto t1 = Clock::now();
      run_ours();
      const auto t2 = Clock::now();
      yard += since(t0, t1);
      ours += since(t1, t2);
    } else {
      const auto t0 = Clock::now();
      run_ours();
      const auto t1 = Clock::now();
      run_yard();
      const auto t2 = Clock::now();
      ours += since(t0, t1);
      yard += since(t1, t2);
    }
    yard_first = !yard_first;
  }
  void report(benchmark::State& state) const {
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = ours / n / 1e3;
    state.counters["yardstick_us"] = yard / n / 1e3;
    state.counters["ratio"] = ours / yard;
  }
};

// ---- variable-base multiplication ----

// libsecp256k1's two variable-base multiplications of a public key: the
// constant-time one (secp256k1_ecdh, its result handed out affine, x and y,
// without hashing) and the variable-time tweak (secp256k1_ec_pubkey_tweak_mul,
// which stores its result affine in the key it multiplies).
class Secp256k1Mul {
 public:
  enum class Kind { kConstantTime, kVariableTimeTweak };
  explicit Secp256k1Mul(Kind kind, unsigned char scalar_fill = 0)
      : kind_(kind), ctx_(secp256k1_context_create(SECP256K1_CONTEXT_NONE)) {
    std::array<unsigned char, 32> key{};
    for (int i = 0; i < 32; ++i) {
      key[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i + 1);
      scalar_[static_cast<std::size_t>(i)] = static_cast<unsigned char>(0x55 ^ i);
    }
    // The scalar 1, to show the tweak's time depends on its scalar.
    if (scalar_fill == 1) {
      scalar_.fill(0);
      scalar_[31] = 1;
    }
    ok_ = secp256k1_ec_pubkey_create(ctx_, &pk_, key.data()) == 1;
  }
  ~Secp256k1Mul() { secp256k1_context_destroy(ctx_); }
  Secp256k1Mul(const Secp256k1Mul&) = delete;
  Secp256k1Mul& operator=(const Secp256k1Mul&) = delete;

  bool run() {
    if (kind_ == Kind::kVariableTimeTweak) {
      ok_ = ok_ && secp256k1_ec_pubkey_tweak_mul(ctx_, &pk_, scalar_.data()) == 1;
      benchmark::DoNotOptimize(pk_);
    } else {
      ok_ = ok_ && secp256k1_ecdh(ctx_, affine_.data(), &pk_, scalar_.data(), copy_affine, nullptr) == 1;
      benchmark::DoNotOptimize(affine_);
    }
    return ok_;
  }

 private:
  // The "hash" secp256k1_ecdh applies to the product: the affine coordinates as they are.
  static int copy_affine(unsigned char* out, const unsigned char* x32, const unsigned char* y32, void*) {
    std::memcpy(out, x32, 32);
    std::memcpy(out + 32, y32, 32);
    return 1;
  }

  Kind kind_;
  secp256k1_context* ctx_;
  secp256k1_pubkey pk_{};
  std::array<unsigned char, 32> scalar_{};
  std::array<unsigned char, 64> affine_{};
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

// Affine in, affine out, as the yardstick below.
void BM_PallasMulAffine(benchmark::State& state) {
  std::mt19937_64 g(1);
  PallasAffine p = PallasPoint::generator().mul(sample<Fq>(g)).to_affine();
  const Fq k = sample<Fq>(g);
  for (auto _ : state) {
    p = PallasPoint(p).mul(k).to_affine();
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PallasMulAffine)->Unit(benchmark::kMicrosecond);

void BM_Secp256k1ConstantTimeMul(benchmark::State& state) {
  Secp256k1Mul secp(Secp256k1Mul::Kind::kConstantTime);
  for (auto _ : state) {
    if (!secp.run()) state.SkipWithError("libsecp256k1 refused the multiplication");
  }
}
BENCHMARK(BM_Secp256k1ConstantTimeMul)->Unit(benchmark::kMicrosecond);

// Variable-time: a random scalar, then the scalar 1.
void BM_Secp256k1VariableTimeTweakMul(benchmark::State& state) {
  Secp256k1Mul secp(Secp256k1Mul::Kind::kVariableTimeTweak, static_cast<unsigned char>(state.range(0)));
  for (auto _ : state) {
    if (!secp.run()) state.SkipWithError("libsecp256k1 refused the multiplication");
  }
}
BENCHMARK(BM_Secp256k1VariableTimeTweakMul)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Ours against one of libsecp256k1's multiplications, in the same loop.
void pallas_against(benchmark::State& state, Secp256k1Mul::Kind kind) {
  std::mt19937_64 g(2);
  PallasAffine p = PallasPoint::generator().mul(sample<Fq>(g)).to_affine();
  const Fq k = sample<Fq>(g);
  Secp256k1Mul secp(kind);
  Pair pair;
  bool ok = true;
  for (auto _ : state) {
    pair.time(
        [&] {
          p = PallasPoint(p).mul(k).to_affine();
          benchmark::DoNotOptimize(p);
        },
        [&] { ok = secp.run() && ok; });
  }
  if (!ok) state.SkipWithError("libsecp256k1 refused the multiplication");
  pair.report(state);
}

void BM_PallasMulAgainstSecp256k1ConstantTime(benchmark::State& state) {
  pallas_against(state, Secp256k1Mul::Kind::kConstantTime);
}
BENCHMARK(BM_PallasMulAgainstSecp256k1ConstantTime)->Repetitions(5)->Unit(benchmark::kMicrosecond);

void BM_PallasMulAgainstSecp256k1VariableTimeTweak(benchmark::State& state) {
  pallas_against(state, Secp256k1Mul::Kind::kVariableTimeTweak);
}
BENCHMARK(BM_PallasMulAgainstSecp256k1VariableTimeTweak)->Repetitions(5)->Unit(benchmark::kMicrosecond);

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
  bool ok = true;
  for (auto _ : state) {
    pair.time(
        [&] {
          auto found = try_note_decryption_each(keys, std::span(&a, 1));
          benchmark::DoNotOptimize(found);
        },
        [&] { ok = x.run() && ok; });
  }
  if (!ok) state.SkipWithError("X25519 failed");
  pair.report(state);
}
BENCHMARK(BM_TrialDecryptAgainstTwoX25519)->Repetitions(5)->Unit(benchmark::kMicrosecond);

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
    pair.time(
        [&] {
          left = merkle_crh(7, left, right);
          benchmark::DoNotOptimize(left);
        },
        [&] { benchmark::DoNotOptimize(merkle_bound(q, s)); });
  }
  pair.report(state);
}
BENCHMARK(BM_MerkleCrhAgainstArithmeticBound)->Repetitions(5)->Unit(benchmark::kMicrosecond);

void BM_MerkleCrhAgainstGeneralAdditions(benchmark::State& state) {
  std::mt19937_64 g(6);
  (void)empty_roots();
  Fp left = sample<Fp>(g);
  const Fp right = sample<Fp>(g);
  const PallasPoint q = sinsemilla_q("z.cash:Orchard-MerkleCRH");
  const PallasPoint s = sinsemilla_s(513);
  Pair pair;
  for (auto _ : state) {
    pair.time(
        [&] {
          left = merkle_crh(7, left, right);
          benchmark::DoNotOptimize(left);
        },
        [&] { benchmark::DoNotOptimize(general_bound(q, s)); });
  }
  pair.report(state);
}
BENCHMARK(BM_MerkleCrhAgainstGeneralAdditions)->Repetitions(5)->Unit(benchmark::kMicrosecond);

// ---- summary ----

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      benchmark::BenchmarkName name = r.run_name;
      name.repetitions.clear();
      if (r.run_type == Run::RT_Iteration) {
        const auto ratio = r.counters.find("ratio");
        if (ratio != r.counters.end()) ratios_[name.str()].push_back(ratio->second.value);
      }
      if (r.run_type != Run::RT_Iteration && r.aggregate_name != "median") continue;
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
  // Each repetition's ratio, sorted.
  std::vector<double> ratios(const std::string& run) const {
    const auto it = ratios_.find(run);
    if (it == ratios_.end()) return {};
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v;
  }

 private:
  std::map<std::string, std::map<std::string, double>> counters_;
  std::map<std::string, std::vector<double>> ratios_;
};

void print_summary(const RecordingReporter& rep, const std::string& pinned) {
  const std::string load = zuv::bench::load_average();
  std::printf("\nSummary (paired loops, order swapped every iteration, %s; load average %s)\n", pinned.c_str(),
              load.c_str());
  struct Target {
    const char* run;
    const char* what;
    const char* yardstick;
    double limit;  // 0: shown for reference, no target
  };
  const Target targets[] = {
      {"BM_PallasMulAgainstSecp256k1ConstantTime", "Pallas variable-base mul, affine out",
       "libsecp256k1 constant-time mul (ecdh)", 1.5},
      {"BM_PallasMulAgainstSecp256k1VariableTimeTweak", "Pallas variable-base mul, affine out",
       "libsecp256k1 variable-time tweak mul", 0},
      {"BM_TrialDecryptAgainstTwoX25519", "trial decryption, one action, both scopes", "two X25519 mul", 3.0},
      {"BM_MerkleCrhAgainstArithmeticBound", "MerkleCRH", "52 double-and-add steps + 1 inversion", 2.0},
      {"BM_MerkleCrhAgainstGeneralAdditions", "MerkleCRH", "104 complete additions + 1 inversion", 2.0},
  };
  for (const auto& t : targets) {
    const std::vector<double> ratios = rep.ratios(t.run);
    const auto ours = rep.counter(t.run, "ours_us"), yard = rep.counter(t.run, "yardstick_us");
    if (ratios.empty() || !ours || !yard) continue;
    const double median = ratios[ratios.size() / 2];
    std::printf("  %-42s %8.2f us vs %-40s %8.2f us: median %.2fx (min %.2f of %zu), ", t.what, *ours, t.yardstick,
                *yard, median, ratios.front(), ratios.size());
    if (t.limit > 0)
      std::printf("target <= %.1fx %s\n", t.limit, median <= t.limit ? "met" : "NOT met");
    else
      std::printf("no target (not like for like)\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const zuv::bench::OneCore core;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter, core.describe());
  benchmark::Shutdown();
  return 0;
}
