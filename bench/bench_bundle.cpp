// Building, proving and signing a 2-action bundle (one spend, one output),
// beside the Ed25519 scalar multiplication as a yardstick of a well-tuned
// curve of the same size.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>

#include "orchard/builder.hpp"
#include "orchard/chacha12.hpp"

namespace zo = zuv::orchard;

namespace {

// One spendable note and all a spend of it needs: both keys, a Merkle path, the anchor that path
// gives, and a second key's address to pay. Both bundle benchmarks share it.
struct Fixture {
  std::optional<zo::SpendingKey> sk;
  std::optional<zo::FullViewingKey> fvk;
  std::optional<zo::Note> note;
  zo::MerklePath path;
  zo::Bytes32 anchor{};
  std::optional<zo::Address> to;

  Fixture() {
    std::array<std::uint8_t, 32> b{};
    b[0] = 1;
    sk = zo::SpendingKey::from_bytes(b);
    fvk = zo::FullViewingKey::from_spending_key(*sk);
    zo::ChaCha12Rng rng(zo::Bytes32{3});
    note = zo::Note::create(fvk->address_at(zo::diversifier_index_from_u32(0), zo::Scope::External), 5000,
                            zuv::pasta::Fp::from_u64(11), rng);
    // The note is the tree's only leaf, at position 0.
    for (unsigned l = 0; l < zo::kMerkleDepth; ++l) path.siblings[l] = zo::empty_roots()[l];
    // With every sibling an empty subtree root, this root is the anchor of a tree holding only
    // this note; the builder is given the same anchor.
    anchor = path.root(*note->cmx()).to_bytes();
    // Changing the first key byte to 2 gives a second, distinct spending key, whose address
    // receives the output.
    b[0] = 2;
    to = zo::FullViewingKey::from_spending_key(*zo::SpendingKey::from_bytes(b))
             .address_at(zo::diversifier_index_from_u32(0), zo::Scope::External);
  }
};

// Built on first call and then shared, so key and note setup stay out of every timing.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_BuildProveSign2Actions(benchmark::State& state) {
  const Fixture& f = fixture();
  (void)zo::proving_key();
  // A new seed each iteration gives each build fresh randomness; as a uint8_t it wraps after 256
  // iterations.
  std::uint8_t seed = 0;
  const zo::Bytes32 sighash{9};
  // The spend's authorizing key, passed as a span of one because the bundle has a single spend.
  const zuv::pasta::Fq ask = f.sk->ask();
  for (auto _ : state) {
    zo::ChaCha12Rng rng(zo::Bytes32{++seed});
    zo::Builder b({}, f.anchor);
    if (!b.add_spend(*f.fvk, *f.note, f.path) ||
        !b.add_output(f.fvk->ovk(zo::Scope::External), *f.to, 4000, zo::Memo{})) {
      state.SkipWithError("could not add");
      return;
    }
    auto built = b.build(rng);
    // The build result is checked for failure and for an empty bundle before its proof is made in
    // place.
    if (!built || !*built || !(*built)->create_proof(zo::proving_key(), rng)) {
      state.SkipWithError("could not build");
      return;
    }
    auto bundle = (*built)->apply_signatures(rng, sighash, std::span(&ask, 1));
    if (!bundle) {
      state.SkipWithError("could not sign");
      return;
    }
    // Using the binding signature keeps the whole build, prove and sign chain from being optimized
    // away.
    benchmark::DoNotOptimize(bundle->binding_sig());
  }
}
BENCHMARK(BM_BuildProveSign2Actions)->Unit(benchmark::kMillisecond);

// One bundle is built, proven and signed before the loop, so only verify_bundle is timed.
void BM_VerifyBundle2Actions(benchmark::State& state) {
  const Fixture& f = fixture();
  zo::ChaCha12Rng rng(zo::Bytes32{77});
  zo::Builder b({}, f.anchor);
  (void)b.add_spend(*f.fvk, *f.note, f.path);
  (void)b.add_output(f.fvk->ovk(zo::Scope::External), *f.to, 4000, zo::Memo{});
  auto built = b.build(rng);
  const zo::Bytes32 sighash{9};
  const zuv::pasta::Fq ask = f.sk->ask();
  if (!built || !*built || !(*built)->create_proof(zo::proving_key(), rng)) {
    state.SkipWithError("could not build");
    return;
  }
  const auto bundle = (*built)->apply_signatures(rng, sighash, std::span(&ask, 1));
  if (!bundle) {
    state.SkipWithError("could not sign");
    return;
  }
  for (auto _ : state) {
    // Verified against the same sighash it was signed with.
    const auto ok = zo::verify_bundle(*bundle, sighash);
    if (!ok) state.SkipWithError("does not verify");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_VerifyBundle2Actions)->Unit(benchmark::kMillisecond);

// Yardstick: libsodium's Ed25519 variable-base scalar multiplication.
void BM_Ed25519ScalarMulYardstick(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  std::array<std::uint8_t, 32> n{}, p{}, q{};
  n.fill(0x11);
  n[31] = 0x05;
  // A random valid point; the scalar is fixed, and noclamp uses it without clamping.
  crypto_core_ed25519_random(p.data());
  for (auto _ : state) {
    if (crypto_scalarmult_ed25519_noclamp(q.data(), n.data(), p.data()) != 0) state.SkipWithError("mul");
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_Ed25519ScalarMulYardstick)->Unit(benchmark::kMicrosecond);

}  // namespace
