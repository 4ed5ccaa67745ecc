// Costs of the Orchard arithmetic on one core. libsodium's Ed25519
// variable-base multiplication runs in the same program as the yardstick of
// a well-tuned curve of the same size: our Pallas variable-base multiplication
// should stay within twice its time.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "pasta/fields.hpp"
#include "orchard/merkle.hpp"
#include "pasta/pallas.hpp"
#include "orchard/poseidon.hpp"
#include "orchard/redpallas.hpp"

namespace {

using namespace zuv::orchard;
using namespace zuv::pasta;

// Supplies deterministic random bytes to redpallas_sign: the generator is seeded with 1, and each
// byte is the low 8 bits of one 64-bit draw, so every run signs with the same stream.
class BenchRng : public Rng {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(gen_());
  }

 private:
  std::mt19937_64 gen_{1};
};

// Makes a reproducible field element: 64 bytes, each the low byte of one draw seeded by `seed`,
// reduced through F::from_wide; each benchmark uses its own seed, so operands differ between
// benchmarks but not between runs.
template <class F>
F sample(std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::array<std::uint8_t, 64> wide{};
  for (auto& b : wide) b = static_cast<std::uint8_t>(g());
  return F::from_wide(wide);
}

void BM_FpMul(benchmark::State& state) {
  Fp a = sample<Fp>(1);
  const Fp b = sample<Fp>(2);
  for (auto _ : state) {
    // Feeding the product back in makes each multiplication depend on the previous one.
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_FpMul);

void BM_FpInverse(benchmark::State& state) {
  Fp a = sample<Fp>(3);
  for (auto _ : state) {
    // Adding one keeps the chain moving: inverting twice gives back the start, so without it the
    // loop would only alternate between two values.
    a = a.inverse() + Fp::one();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_FpInverse);

void BM_PallasVariableBaseMul(benchmark::State& state) {
  // The base is a multiple of the generator rather than the generator itself, and each pass
  // multiplies the previous result, so the point changes every iteration.
  PallasPoint p = PallasPoint::generator().mul(sample<Fq>(4));
  Fq k = sample<Fq>(5);
  for (auto _ : state) {
    p = p.mul(k);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PallasVariableBaseMul);

void BM_PallasFixedBaseMul(benchmark::State& state) {
  // The fixed-base object is built once, outside the timing; the loop bumps k each pass so the
  // same scalar is never reused.
  const PallasFixedBase base(PallasPoint::generator().mul(sample<Fq>(6)));
  Fq k = sample<Fq>(7);
  for (auto _ : state) {
    PallasPoint p = base.mul(k);
    benchmark::DoNotOptimize(p);
    k += Fq::one();
  }
}
BENCHMARK(BM_PallasFixedBaseMul);

// The yardstick: Ed25519 variable-base multiplication (libsodium, which also
// checks the point's encoding and subgroup on every call).
void BM_SodiumEd25519ScalarmultNoclamp(benchmark::State& state) {
  if (sodium_init() < 0) {
    state.SkipWithError("sodium_init failed");
    return;
  }
  std::array<std::uint8_t, 32> n{}, p{}, q{};
  randombytes_buf(n.data(), n.size());
  // Clearing the top four bits keeps the little-endian scalar below 2^252, and p = n·B is then a
  // point in the prime-order subgroup, so libsodium's encoding and subgroup checks accept it in
  // the loop.
  n[31] &= 0x0f;
  crypto_scalarmult_ed25519_base_noclamp(p.data(), n.data());
  for (auto _ : state) {
    if (crypto_scalarmult_ed25519_noclamp(q.data(), n.data(), p.data()) != 0) state.SkipWithError("scalarmult failed");
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_SodiumEd25519ScalarmultNoclamp);

void BM_PallasEncodeDecode(benchmark::State& state) {
  const auto bytes = PallasPoint::generator().mul(sample<Fq>(8)).to_bytes();
  for (auto _ : state) {
    // Only decoding is timed; the encoding is produced once before the loop.
    auto p = PallasPoint::from_bytes_vartime(bytes);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PallasEncodeDecode);

void BM_MerkleCrh(benchmark::State& state) {
  (void)empty_roots();  // generators built outside the timing
  Fp left = sample<Fp>(9);
  const Fp right = sample<Fp>(10);
  for (auto _ : state) {
    // Chaining the output into the left input makes each hash depend on the previous one.
    left = merkle_crh(7, left, right);
    benchmark::DoNotOptimize(left);
  }
}
BENCHMARK(BM_MerkleCrh);

void BM_PoseidonHash(benchmark::State& state) {
  Fp a = sample<Fp>(11);
  const Fp b = sample<Fp>(12);
  for (auto _ : state) {
    a = poseidon_hash(a, b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_PoseidonHash);

void BM_RedPallasSign(benchmark::State& state) {
  BenchRng rng;
  const Fq sk = sample<Fq>(13);
  const std::vector<std::uint8_t> msg(32, 7);
  (void)redpallas_sign(RedPallasKind::SpendAuth, sk, msg, rng);  // tables built outside the timing
  for (auto _ : state) {
    auto sig = redpallas_sign(RedPallasKind::SpendAuth, sk, msg, rng);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_RedPallasSign);

void BM_RedPallasVerify(benchmark::State& state) {
  BenchRng rng;
  const Fq sk = sample<Fq>(14);
  const std::vector<std::uint8_t> msg(32, 7);
  const auto vk = redpallas_verification_key(RedPallasKind::SpendAuth, sk).to_bytes();
  // One signature is made before the loop, and every pass verifies that same signature; a refusal
  // stops the benchmark with an error instead of timing failures.
  const auto sig = redpallas_sign(RedPallasKind::SpendAuth, sk, msg, rng);
  for (auto _ : state) {
    auto ok = redpallas_verify(RedPallasKind::SpendAuth, vk, msg, sig);
    if (!ok) state.SkipWithError("signature refused");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_RedPallasVerify);

}  // namespace
