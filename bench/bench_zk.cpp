// Costs of the proof system's arithmetic, with libsecp256k1 as the yardstick
// measured in the same run: one constant-time scalar multiplication of its
// public API (the one in secp256k1_ecdh, affine point in and out), a
// well-tuned operation on a curve of the same size.
//
// After the usual table a summary prints the MSM per point against that
// yardstick and against the plain method (255 doublings and 255 additions
// per point), with the targets:
//   - MSM of 2^11 points on one thread: at most 0.25 of the yardstick per point;
//   - on all threads: at least 5 times faster than on one (8 threads).
// Fp multiplication beside a library's Montgomery product is compared by
// bench/fp_mul_side_by_side.sh.
//
// Then proving and verifying a circuit shaped like the action circuit, each
// beside its bound in MSMs of the same run (see the section below).
#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_ecdh.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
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
#include "common/rng.hpp"
#include "pasta/fields.hpp"
#include "pasta/msm.hpp"
#include "pasta/pallas.hpp"
#include "zk/domain.hpp"
#include "zk/ipa.hpp"
#include "zk/keygen.hpp"
#include "zk/params.hpp"
#include "zk/prover.hpp"
#include "zk/verifier.hpp"

namespace {

using namespace zuv::pasta;

template <class F>
F sample(std::mt19937_64& g) {
  std::array<std::uint8_t, 64> wide{};
  for (auto& b : wide) b = static_cast<std::uint8_t>(g());
  return F::from_wide(wide);
}

// A dependent chain: each product waits for the one before (latency).
void BM_FpMul(benchmark::State& state) {
  std::mt19937_64 g(1);
  Fp a = sample<Fp>(g);
  const Fp b = sample<Fp>(g);
  for (auto _ : state) {
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_FpMul);

// Independent products, as in FFT butterflies and point formulas (throughput).
void BM_FpMulIndependent(benchmark::State& state) {
  std::mt19937_64 g(2);
  std::vector<Fp> a(1024), b(1024), c(1024);
  for (auto& x : a) x = sample<Fp>(g);
  for (auto& x : b) x = sample<Fp>(g);
  for (auto _ : state) {
    for (std::size_t i = 0; i < a.size(); ++i) c[i] = a[i] * b[i];
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * a.size()));
}
BENCHMARK(BM_FpMulIndependent);

void BM_FpSquare(benchmark::State& state) {
  std::mt19937_64 g(3);
  Fp a = sample<Fp>(g);
  for (auto _ : state) {
    a = a.square();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_FpSquare);

void BM_FpAdd(benchmark::State& state) {
  std::mt19937_64 g(4);
  Fp a = sample<Fp>(g);
  const Fp b = sample<Fp>(g);
  for (auto _ : state) {
    a = a + b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_FpAdd);

void BM_FpInverse(benchmark::State& state) {
  std::mt19937_64 g(5);
  Fp a = sample<Fp>(g);
  for (auto _ : state) {
    a = a.inverse() + Fp::one();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_FpInverse);

void BM_FpInverseVartime(benchmark::State& state) {
  std::mt19937_64 g(5);
  Fp a = sample<Fp>(g);
  for (auto _ : state) {
    a = a.inverse_vartime() + Fp::one();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_FpInverseVartime);

void BM_FpBatchInvertPerElement(benchmark::State& state) {
  std::mt19937_64 g(6);
  std::vector<Fp> v(1024);
  for (auto& x : v) x = sample<Fp>(g);
  for (auto _ : state) {
    batch_invert_vartime(std::span<Fp>(v));
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}
BENCHMARK(BM_FpBatchInvertPerElement);

// Complete mixed addition of an affine point into a projective sum.
void BM_VestaMixedAdd(benchmark::State& state) {
  std::mt19937_64 g(7);
  VestaPoint acc = VestaPoint::generator().mul(sample<Fp>(g));
  const VestaAffine p = VestaPoint::generator().mul(sample<Fp>(g)).to_affine();
  for (auto _ : state) {
    acc = acc.add_mixed(p);
    benchmark::DoNotOptimize(acc);
  }
}
BENCHMARK(BM_VestaMixedAdd);

void BM_VestaAdd(benchmark::State& state) {
  std::mt19937_64 g(8);
  VestaPoint acc = VestaPoint::generator().mul(sample<Fp>(g));
  const VestaPoint p = VestaPoint::generator().mul(sample<Fp>(g));
  for (auto _ : state) {
    acc = acc + p;
    benchmark::DoNotOptimize(acc);
  }
}
BENCHMARK(BM_VestaAdd);

// The plain method's cost per point: 255 doublings and 255 additions.
void BM_NaivePerPoint(benchmark::State& state) {
  std::mt19937_64 g(9);
  VestaPoint acc = VestaPoint::generator().mul(sample<Fp>(g));
  const VestaPoint p = VestaPoint::generator().mul(sample<Fp>(g));
  for (auto _ : state) {
    for (int i = 0; i < 255; ++i) acc = acc.dbl() + p;
    benchmark::DoNotOptimize(acc);
  }
}
BENCHMARK(BM_NaivePerPoint)->Unit(benchmark::kMicrosecond);

void BM_VestaMul(benchmark::State& state) {
  std::mt19937_64 g(10);
  VestaPoint p = VestaPoint::generator().mul(sample<Fp>(g));
  const Fp k = sample<Fp>(g);
  for (auto _ : state) {
    p = p.mul(k);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_VestaMul)->Unit(benchmark::kMicrosecond);

// One scalar over 1024 points (the IPA folds its generators so), per point,
// on one thread.
void BM_VestaMulEachPerPoint(benchmark::State& state) {
  zuv::ParallelLimit one(1);
  std::mt19937_64 g(14);
  const auto gens = zuv::zk::Params::get().g(10);
  const Fp k = sample<Fp>(g);
  for (auto _ : state) {
    auto r = mul_each_vartime(gens, k);
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * gens.size()));
}
BENCHMARK(BM_VestaMulEachPerPoint)->Unit(benchmark::kMillisecond);

// Reading a compressed point (a square root), as a verifier does per point.
void BM_VestaDecode(benchmark::State& state) {
  std::mt19937_64 g(15);
  std::vector<std::array<std::uint8_t, 32>> encodings;
  for (int i = 0; i < 64; ++i) encodings.push_back(VestaPoint::generator().mul(sample<Fp>(g)).to_bytes());
  std::size_t i = 0;
  for (auto _ : state) {
    auto p = VestaPoint::from_bytes_vartime(encodings[i++ % encodings.size()]);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_VestaDecode)->Unit(benchmark::kMicrosecond);

// A parallel_for over the pool whose bodies do nothing: the price of waking
// the workers and waiting for them.
void BM_ParallelForRoundTrip(benchmark::State& state) {
  std::vector<int> sink(zuv::parallel_threads() * 4);
  for (auto _ : state) {
    zuv::parallel_for(sink.size(), [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) sink[i] += 1;
    });
    benchmark::DoNotOptimize(sink.data());
  }
}
BENCHMARK(BM_ParallelForRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The yardstick: the constant-time multiplication inside secp256k1_ecdh, its
// affine result copied out without hashing (secp256k1_ec_pubkey_tweak_mul is
// variable-time: far quicker for small scalars).
int copy_affine(unsigned char* out, const unsigned char* x32, const unsigned char* y32, void*) {
  std::memcpy(out, x32, 32);
  std::memcpy(out + 32, y32, 32);
  return 1;
}

void BM_Secp256k1ConstantTimeMul(benchmark::State& state) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  std::array<unsigned char, 32> key{}, scalar{};
  std::array<unsigned char, 64> affine{};
  for (int i = 0; i < 32; ++i) {
    key[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i + 1);
    scalar[static_cast<std::size_t>(i)] = static_cast<unsigned char>(0x55 ^ i);
  }
  secp256k1_pubkey pk;
  if (!secp256k1_ec_pubkey_create(ctx, &pk, key.data())) state.SkipWithError("key");
  for (auto _ : state) {
    if (!secp256k1_ecdh(ctx, affine.data(), &pk, scalar.data(), copy_affine, nullptr)) state.SkipWithError("ecdh");
    benchmark::DoNotOptimize(affine);
  }
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_Secp256k1ConstantTimeMul)->Unit(benchmark::kMicrosecond);

struct MsmInput {
  std::vector<Fp> scalars;
  std::vector<VestaAffine> points;
};

const MsmInput& msm_input() {
  static const MsmInput input = [] {
    MsmInput in;
    std::mt19937_64 g(11);
    const auto gens = zuv::zk::Params::get().g();
    in.points.assign(gens.begin(), gens.end());
    for (std::size_t i = 0; i < in.points.size(); ++i) in.scalars.push_back(sample<Fp>(g));
    return in;
  }();
  return input;
}

// range(0): log2 of the size; range(1): threads (0 for all).
void BM_Msm(benchmark::State& state) {
  const std::size_t n = std::size_t{1} << state.range(0);
  const MsmInput& in = msm_input();
  std::optional<zuv::ParallelLimit> limit;
  if (state.range(1) != 0) limit.emplace(static_cast<std::size_t>(state.range(1)));
  const std::span<const Fp> s = std::span<const Fp>(in.scalars).first(n);
  const std::span<const VestaAffine> p = std::span<const VestaAffine>(in.points).first(n);
  for (auto _ : state) {
    VestaPoint r = msm_vartime(s, p);
    benchmark::DoNotOptimize(r);
  }
  state.counters["threads"] = static_cast<double>(zuv::parallel_threads());
}
BENCHMARK(BM_Msm)
    ->ArgsProduct({{11, 12}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FftExtended(benchmark::State& state) {
  const zuv::zk::Domain d(static_cast<int>(state.range(0)));
  std::mt19937_64 g(12);
  std::vector<Fp> coeffs(d.n());
  for (auto& c : coeffs) c = sample<Fp>(g);
  for (auto _ : state) {
    auto ext = d.coeff_to_extended(coeffs);
    benchmark::DoNotOptimize(ext.data());
  }
}
BENCHMARK(BM_FftExtended)->Arg(11)->Unit(benchmark::kMillisecond)->UseRealTime();

class TestRng : public zuv::Rng {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(gen_());
  }

 private:
  std::mt19937_64 gen_{13};
};

void BM_IpaOpenAndVerify(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const auto& params = zuv::zk::Params::get();
  TestRng rng;
  std::vector<Fp> p(std::size_t{1} << k);
  for (auto& c : p) c = zuv::zk::random_scalar(rng);
  const Fp blind = zuv::zk::random_scalar(rng), x = zuv::zk::random_scalar(rng);
  Fp v;
  for (std::size_t i = p.size(); i-- > 0;) v = v * x + p[i];
  const VestaPoint c = zuv::zk::ipa_commit(params, p, blind);
  const bool verify = state.range(1) != 0;
  zuv::zk::TranscriptWriter w;
  zuv::zk::ipa_open(params, w, rng, p, blind, x);
  for (auto _ : state) {
    if (verify) {
      zuv::zk::TranscriptReader r(w.bytes());
      auto ok = zuv::zk::ipa_verify(params, r, k, c, x, v);
      if (!ok) state.SkipWithError("did not verify");
    } else {
      zuv::zk::TranscriptWriter fresh;
      zuv::zk::ipa_open(params, fresh, rng, p, blind, x);
      benchmark::DoNotOptimize(fresh.bytes().data());
    }
  }
}
BENCHMARK(BM_IpaOpenAndVerify)
    ->ArgsProduct({{11}, {0, 1}})
    ->ArgNames({"k", "verify"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();


// ---- Proving and verifying an action-shaped circuit ----
// Proving and verifying a toy circuit shaped like the action circuit (k = 11,
// 11 advice columns, three lookups, degree 9, 13 equality columns), for 2
// and 8 instances, each beside its bound measured in the same run with the
// same threads: the number of size-2^k multi-scalar multiplications the
// proof needs times the measured time of one.
//
//   prove bound:  (M (A + 3L + b) + 1 + (d - 1) + 1 + 1 + 3 + 6) MSMs: the
//                 per-instance commitments (advice, A', S', lookup and
//                 permutation products), R, the quotient pieces, F, S, the
//                 opening's L/R rounds (about 3) and folding the generators
//                 (2^k - 1 variable-base multiplications, about 6).
//   verify bound: 1 MSM (one multi-scalar multiplication of about 2^k points).
// Targets: prove/bound <= 2.5, verify/bound <= 1.5 (counter "ratio").
namespace action_shaped {

using namespace zuv;
using namespace zuv::zk;
using Fp = zuv::pasta::Fp;

constexpr unsigned kK = 11;
constexpr std::size_t kBlock = 16;

Fp fp(std::uint64_t v) { return Fp::from_u64(v); }

class BenchRng final : public Rng {
 public:
  explicit BenchRng(std::uint64_t seed) : gen_(seed) {}
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(gen_());
  }

 private:
  std::mt19937_64 gen_;
};

// Table of the Sinsemilla-like lookups: (i, x(i), y(i)) for i < 1024.
Fp table_x(std::uint64_t i) { return fp(i) * fp(i) * fp(i) + fp(7) * fp(i); }
Fp table_y(std::uint64_t i) { return fp(13) * fp(i) + fp(i) * fp(i); }
// Fixed interpolation and round-constant values of each row.
Fp fixed_value(std::uint64_t column, std::uint64_t row) {
  return fp(column * 0x9e3779b97f4a7c15ULL ^ (row + 1) * 0xc2b2ae3d27d4eb4fULL);
}

struct ActionShaped {
  ConstraintSystem cs;
  std::vector<AdviceColumn> a;
  FixedColumn t_idx, t_x, t_y, constants;
  std::vector<FixedColumn> interp, rc;
  InstanceColumn pub;
  std::vector<Selector> gate_sel;  // per chip, per type, per shift
  Selector q_l1, q_l2, q_l3;

  ActionShaped() {
    for (int i = 0; i < 11; ++i) a.push_back(cs.advice_column());
    t_idx = cs.table_column("index");
    t_x = cs.table_column("x");
    t_y = cs.table_column("y");
    for (int i = 0; i < 8; ++i) interp.push_back(cs.fixed_column());
    for (int i = 0; i < 2; ++i) rc.push_back(cs.fixed_column());
    constants = cs.fixed_column("constants");
    pub = cs.instance_column();
    for (auto c : a) cs.enable_equality(c);
    cs.enable_equality(pub);
    cs.enable_constant(constants);
    cs.set_degree(9);
    for (std::size_t chip = 0; chip < 2; ++chip)
      for (int type = 0; type < 4; ++type)
        for (std::size_t shift = 0; shift < 2; ++shift) {
          const Selector s = cs.selector();
          gate_sel.push_back(s);
          auto c = [&](std::size_t i) { return a[chip * 5 + (i + shift) % 5]; };
          switch (type) {
            case 0: {
              Expression w = Expression::constant(1);
              for (std::uint64_t i = 0; i < 8; ++i) w = w * (c(0).cur() - fp(i));
              cs.create_gate("window", s, {{"window", w}, {"mul", c(1).cur() * c(2).cur() - c(3).cur()}});
              break;
            }
            case 1: {
              Expression h = interp[7].cur();
              for (int i = 6; i >= 0; --i) h = h * c(1).cur() + interp[static_cast<std::size_t>(i)].cur();
              cs.create_gate("interpolation", s, {{"x", c(0).cur() - h}, {"y", c(2).cur() - c(3).cur() * c(4).cur()}});
              break;
            }
            case 2: {
              auto pow5 = [](const Expression& e) { return e * e * e * e * e; };
              cs.create_gate("round", s,
                             {{"s0", c(0).next() - pow5(c(0).cur() + rc[0].cur()) - c(1).cur()},
                              {"s1", c(2).next() - pow5(c(2).cur() + rc[1].cur()) - c(3).cur()}});
              break;
            }
            default:
              cs.create_gate("muladd", s,
                             {{"m", c(0).cur() * c(1).cur() + c(2).cur() - c(3).cur()},
                              {"n", c(4).next() - c(4).cur() - c(0).cur()}});
          }
        }
    q_l1 = cs.complex_selector();
    q_l2 = cs.complex_selector();
    q_l3 = cs.complex_selector();
    cs.lookup("chip L", {q_l1.expr() * a[0].cur(), q_l1.expr() * a[1].cur(), q_l1.expr() * a[2].cur()}, {t_idx, t_x, t_y});
    cs.lookup("chip R", {q_l2.expr() * a[5].cur(), q_l2.expr() * a[6].cur(), q_l2.expr() * a[7].cur()}, {t_idx, t_x, t_y});
    cs.lookup("range", {q_l3.expr() * a[10].cur()}, {t_idx});
  }

  Assignment assign(std::uint64_t seed) const {
    std::mt19937_64 gen(seed);
    auto rnd = [&] { return fp(gen()); };
    std::vector<Fp> inputs(9);
    for (auto& v : inputs) v = rnd();
    Assignment asg(cs, kK, {inputs});
    const std::size_t u = asg.usable_rows();
    const std::size_t blocks = (u - 10) / kBlock;
    {
      Region r = asg.region("tables and constants", 0);
      for (std::size_t i = 0; i < 1024; ++i) {
        r.assign_fixed(t_idx, i, fp(i));
        r.assign_fixed(t_x, i, table_x(i));
        r.assign_fixed(t_y, i, table_y(i));
      }
      for (std::size_t row = 0; row < u; ++row) {
        for (std::size_t i = 0; i < 8; ++i) r.assign_fixed(interp[i], row, fixed_value(i, row));
        for (std::size_t i = 0; i < 2; ++i) r.assign_fixed(rc[i], row, fixed_value(8 + i, row));
      }
    }
    {
      Region r = asg.region("range", 0);
      for (std::size_t row = 0; row < u; ++row) {
        r.assign_advice(a[10], row, fp(gen() % 1024));
        r.enable_selector(q_l3, row);
      }
    }
    std::vector<Cell> sources;
    for (std::size_t blk = 0; blk < blocks; ++blk) {
      for (std::size_t chip = 0; chip < 2; ++chip) {
        const std::size_t act = (blk + 4 * chip) % 9;  // 8 gate variants, then the lookup
        Region r = asg.region("block", blk * kBlock);
        const std::size_t row0 = blk * kBlock;
        if (act == 8) {
          for (std::size_t i = 0; i < kBlock; ++i) {
            const std::uint64_t idx = gen() % 1024;
            r.assign_advice(a[chip * 5 + 0], i, fp(idx));
            r.assign_advice(a[chip * 5 + 1], i, table_x(idx));
            r.assign_advice(a[chip * 5 + 2], i, table_y(idx));
            r.assign_advice(a[chip * 5 + 3], i, rnd());
            r.assign_advice(a[chip * 5 + 4], i, rnd());
            r.enable_selector(chip == 0 ? q_l1 : q_l2, i);
          }
          sources.push_back(Cell{a[chip * 5 + 3], row0});
          continue;
        }
        const int type = static_cast<int>(act / 2);
        const std::size_t shift = act % 2;
        const Selector s = gate_sel[chip * 8 + static_cast<std::size_t>(type) * 2 + shift];
        auto col = [&](std::size_t i) { return a[chip * 5 + (i + shift) % 5]; };
        std::vector<std::array<Fp, 5>> v(kBlock);
        for (auto& row : v)
          for (auto& x : row) x = rnd();
        for (std::size_t i = 0; i + 1 < kBlock; ++i) {
          auto& c = v[i];
          switch (type) {
            case 0:
              c[0] = fp(gen() % 8);
              c[3] = c[1] * c[2];
              break;
            case 1: {
              Fp h = fixed_value(7, row0 + i);
              for (int j = 6; j >= 0; --j) h = h * c[1] + fixed_value(static_cast<std::uint64_t>(j), row0 + i);
              c[0] = h;
              c[2] = c[3] * c[4];
              break;
            }
            case 2: {
              auto pow5 = [](const Fp& e) { return e.square().square() * e; };
              v[i + 1][0] = pow5(c[0] + fixed_value(8, row0 + i)) + c[1];
              v[i + 1][2] = pow5(c[2] + fixed_value(9, row0 + i)) + c[3];
              break;
            }
            default:
              c[3] = c[0] * c[1] + c[2];
              v[i + 1][4] = c[4] + c[0];
          }
        }
        for (std::size_t i = 0; i < kBlock; ++i) {
          for (std::size_t j = 0; j < 5; ++j) r.assign_advice(col(j), i, v[i][j]);
          if (i + 1 < kBlock) r.enable_selector(s, i);
        }
        sources.push_back(Cell{col(1), row0 + 3});
        sources.push_back(Cell{col(4), row0 + 7});
      }
    }
    // Copies of block cells into the last rows, public inputs and a constant.
    Region r = asg.region("copies", blocks * kBlock);
    for (std::size_t i = 0; i < 9; ++i)
      for (std::size_t j = 0; j < 10; ++j) r.copy_advice(sources[(i * 10 + j) % sources.size()], a[j], i);
    for (std::size_t i = 0; i < 9; ++i) r.assign_advice_from_instance(pub, i, a[i], 9);
    r.assign_advice_from_constant(a[9], 9, fp(7));
    return asg;
  }
};

struct Fixture {
  ActionShaped circuit;
  ProvingKey pk;
  std::vector<Assignment> assignments;
};

const Fixture& fixture() {
  static const std::unique_ptr<Fixture> f = [] {
    auto x = std::make_unique<Fixture>();
    const Assignment asg = x->circuit.assign(1);
    auto pk = keygen(Params::get(), x->circuit.cs, asg);
    if (!pk) {
      std::fprintf(stderr, "keygen: %s (%s)\n", pk.error().message.c_str(),
                   pk.error().causes.empty() ? "" : pk.error().causes[0].c_str());
      std::abort();
    }
    x->pk = std::move(*pk);
    for (std::uint64_t i = 0; i < 8; ++i) x->assignments.push_back(x->circuit.assign(100 + i));
    return x;
  }();
  return *f;
}

// Random scalars over the first 2^k generators: the yardstick MSM.
struct Yardstick {
  std::vector<Fp> scalars;
  Yardstick() {
    std::mt19937_64 gen(3);
    scalars.resize(std::size_t{1} << kK);
    for (auto& x : scalars) x = Fp::from_u64(gen()) * Fp::from_u64(gen()) * Fp::from_u64(gen()) * Fp::from_u64(gen());
  }
  double seconds() const {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(pasta::msm_vartime(scalars, Params::get().g(static_cast<int>(kK))));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

std::size_t prove_msms(const VerifyingKey& vk, std::size_t m) {
  const auto& cs = vk.cs;
  const std::size_t per_instance = cs.num_advice() + 3 * cs.lookups().size() + cs.permutation_chunks();
  return m * per_instance + 1 + (cs.degree() - 1) + 1 + 1 + 3 + 6;
}

// Each iteration times the operation and, right after it, the yardstick
// MSM, so that both see the same machine load; the ratio is of the sums.
void BM_ActionShapedProve(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto m = static_cast<std::size_t>(state.range(0));
  const std::span<const Assignment> asgs(f.assignments.data(), m);
  const Yardstick yard;
  const std::size_t len = proof_length(f.pk.vk, m);
  BenchRng rng(5);
  double total = 0, msm = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto proof = create_proof(Params::get(), f.pk, asgs, rng, len);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!proof) state.SkipWithError(proof.error().message.c_str());
    benchmark::DoNotOptimize(proof);
    state.SetIterationTime(t);
    total += t;
    msm += (yard.seconds() + yard.seconds() + yard.seconds()) / 3;
  }
  const auto iters = static_cast<double>(state.iterations());
  const double msms = static_cast<double>(prove_msms(f.pk.vk, m));
  state.counters["msm_ms"] = msm / iters * 1e3;
  state.counters["msms"] = msms;
  state.counters["bound_ms"] = msms * msm / iters * 1e3;
  state.counters["ratio"] = total / (msms * msm);
  state.counters["fixed_cols"] = static_cast<double>(f.pk.vk.cs.num_fixed());
  state.counters["instructions"] = static_cast<double>(f.pk.evaluator->instructions());
  state.counters["bytes"] = static_cast<double>(len);
}
BENCHMARK(BM_ActionShapedProve)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4.0);

void BM_ActionShapedVerify(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto m = static_cast<std::size_t>(state.range(0));
  const std::span<const Assignment> asgs(f.assignments.data(), m);
  BenchRng rng(6);
  const auto proof = create_proof(Params::get(), f.pk, asgs, rng, proof_length(f.pk.vk, m));
  if (!proof) {
    state.SkipWithError(proof.error().message.c_str());
    return;
  }
  std::vector<PublicInputs> inputs;
  for (const auto& a : asgs) inputs.push_back(a.public_inputs());
  const Yardstick yard;
  double total = 0, msm = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto ok = verify_proof(Params::get(), f.pk.vk, inputs, *proof);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) state.SkipWithError(ok.error().message.c_str());
    state.SetIterationTime(t);
    total += t;
    msm += yard.seconds();
  }
  const auto iters = static_cast<double>(state.iterations());
  state.counters["msm_ms"] = msm / iters * 1e3;
  state.counters["bound_ms"] = msm / iters * 1e3;
  state.counters["ratio"] = total / msm;
}
BENCHMARK(BM_ActionShapedVerify)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace action_shaped

// Keeps each run's time per iteration (in nanoseconds) for the summary.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      const double ns = r.GetAdjustedRealTime() * unit_to_ns(r.time_unit);
      benchmark::BenchmarkName name = r.run_name;
      name.repetitions.clear();  // "repeats:N" would otherwise be part of the key
      const auto ratio = r.counters.find("ratio");
      if (r.run_type == Run::RT_Iteration) {
        times_[name.str()].push_back(ns);
        if (ratio != r.counters.end()) ratios_[name.str()] = ratio->second.value;
      } else if (r.aggregate_name == "median") {
        medians_[name.str()] = ns;
        if (ratio != r.counters.end()) ratios_[name.str()] = ratio->second.value;  // after the single runs
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median over repetitions, or the one run.
  std::optional<double> ns(const std::string& name) const {
    if (auto m = medians_.find(name); m != medians_.end()) return m->second;
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return std::nullopt;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  // The "ratio" counters of the runs that report one (operation / bound),
  // the median's when repeated.
  const std::map<std::string, double>& ratios() const { return ratios_; }

 private:
  static double unit_to_ns(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kNanosecond:
        return 1;
      case benchmark::kMicrosecond:
        return 1e3;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kSecond:
        return 1e9;
    }
    return 1;
  }
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
  std::map<std::string, double> ratios_;
};

void print_summary(const RecordingReporter& rep) {
  const auto yard = rep.ns("BM_Secp256k1ConstantTimeMul");
  const auto naive = rep.ns("BM_NaivePerPoint");
  // Other work on the machine bends the all-threads figures most; say how much there was.
  const std::string load = zuv::bench::load_average();
  std::printf("\nSummary (same run; %u hardware threads; load average %s)\n", std::thread::hardware_concurrency(), load.c_str());
  if (yard) std::printf("  yardstick, libsecp256k1 constant-time multiplication: %8.2f us\n", *yard / 1e3);
  if (naive) std::printf("  plain method, 255 doublings + 255 additions per point: %8.2f us\n", *naive / 1e3);
  for (const int log_n : {11, 12}) {
    const std::size_t n = std::size_t{1} << log_n;
    const auto one = rep.ns("BM_Msm/" + std::to_string(log_n) + "/1/real_time");
    const auto all = rep.ns("BM_Msm/" + std::to_string(log_n) + "/0/real_time");
    if (!one || !all) continue;
    const double one_pp = *one / static_cast<double>(n) / 1e3, all_pp = *all / static_cast<double>(n) / 1e3;
    std::printf("  MSM 2^%d, one thread:  %7.3f us/point", log_n, one_pp);
    if (yard) std::printf("  = %.3f of the yardstick", one_pp * 1e3 / *yard);
    if (naive) std::printf(", %.1fx faster than plain", *naive / 1e3 / one_pp);
    std::printf("\n  MSM 2^%d, all threads: %7.3f us/point  = %.2fx faster than one thread\n", log_n, all_pp,
                one_pp / all_pp);
    if (log_n == 11 && yard) {
      const double ratio = one_pp * 1e3 / *yard;
      std::printf("  target MSM 2^11 one thread <= 0.25 of the yardstick per point: %s (%.3f)\n",
                  ratio <= 0.25 ? "met" : "NOT met", ratio);
      std::printf("  target MSM 2^11 all threads >= 5x one thread: %s (%.2fx on %u threads)\n",
                  one_pp / all_pp >= 5 ? "met" : "NOT met", one_pp / all_pp, std::thread::hardware_concurrency());
    }
  }
  // The action-shaped circuit against its MSM bound.
  for (const auto& [name, ratio] : rep.ratios()) {
    const bool prove = name.find("Prove") != std::string::npos;
    const double target = prove ? 2.5 : 1.5;
    const auto slash = name.find('/');
    const auto m = name.substr(slash + 1, name.find('/', slash + 1) - slash - 1);
    std::printf("  target %s, %s instances, within %.1fx of its MSM bound: %s (%.2fx)\n",
                prove ? "proving" : "verifying", m.c_str(), target, ratio <= target ? "met" : "NOT met", ratio);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
