// The stateless check of a 2-action and an 8-action transaction, verified in
// full (an empty cache each time) and remembered (an id the cache holds), and
// the whole build of a 2-action shield: bundle, proof, signatures, funding
// signature and the final check.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/consensus/build_transaction.hpp"
#include "core/consensus/bundle_wire.hpp"
#include "core/consensus/check_transaction.hpp"
#include "core/consensus/transaction_id.hpp"
#include "core/encoding/transparent_address.hpp"
#include "common/hex.hpp"

namespace zo = zuv::orchard;

namespace {

template <class T>
T must(zuv::Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "setup failed: %s\n", r.error().message.c_str());
    std::abort();
  }
  return std::move(*r);
}

struct Fixture {
  std::optional<zo::SpendingKey> wallet;
  std::array<std::uint8_t, 32> public_key{};
  zuv::FundingKey funding;
  std::string public_hex;
  std::vector<zuv::ShieldedOutput> one_output, eight_outputs;
  zuv::Transaction two, eight;

  Fixture() {
    if (sodium_init() < 0) std::abort();
    std::array<std::uint8_t, 32> b{};
    b.fill(5);
    wallet = zo::SpendingKey::from_bytes(b);
    const auto fvk = zo::FullViewingKey::from_spending_key(*wallet);
    std::array<std::uint8_t, 32> seed{};
    seed.fill(6);
    crypto_sign_seed_keypair(public_key.data(), funding.data(), seed.data());
    public_hex = zuv::to_hex(public_key);
    for (std::uint32_t i = 0; i < 8; ++i)
      eight_outputs.push_back({fvk.address_at(zo::diversifier_index_from_u32(i), zo::Scope::External), 1000});
    one_output.push_back(eight_outputs[0]);
    two = shield(one_output);
    eight = shield(eight_outputs);
  }

  zuv::Transaction shield(const std::vector<zuv::ShieldedOutput>& outputs) const {
    std::uint64_t amount = 0;
    for (const auto& o : outputs) amount += o.value;
    return must(zuv::build_transaction(zuv::ShieldOperation{public_hex, 0, amount}, 10, *wallet,
                                       zuv::NoteCommitmentTree{}, {}, outputs, &funding));
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

const zuv::Transaction& with_actions(std::int64_t n) { return n == 8 ? fixture().eight : fixture().two; }

void BM_CheckTransactionCold(benchmark::State& state) {
  const zuv::Transaction& t = with_actions(state.range(0));
  for (auto _ : state) {
    zuv::VerifiedTransactionCache empty;
    if (!zuv::check_transaction(t, empty)) state.SkipWithError("check failed");
  }
}
BENCHMARK(BM_CheckTransactionCold)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_CheckTransactionCached(benchmark::State& state) {
  const zuv::Transaction& t = with_actions(state.range(0));
  zuv::VerifiedTransactionCache cache;
  if (!zuv::check_transaction(t, cache)) state.SkipWithError("check failed");
  for (auto _ : state) {
    if (!zuv::check_transaction(t, cache)) state.SkipWithError("check failed");
  }
  state.counters["hits"] = static_cast<double>(cache.hits());
}
BENCHMARK(BM_CheckTransactionCached)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

// The part of a remembered check that is bundle decoding (point decoding of
// rk, epk and the value commitment of every action).
void BM_DecodeBundle(benchmark::State& state) {
  const zuv::Transaction& t = with_actions(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(zuv::decode_bundle(t.bundle));
}
BENCHMARK(BM_DecodeBundle)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_BuildShield2Actions(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.shield(f.one_output));
}
BENCHMARK(BM_BuildShield2Actions)->Unit(benchmark::kMillisecond);

}  // namespace
