// Trial decryption of one action, as a wallet scan does it for every action
// of every block and for both scopes of its key: the common case (not ours:
// one variable-base multiplication, the KDF and a failed tag) and the rare
// one (ours: decrypt, re-derive pk_d, epk and the note commitment). The
// yardstick is libsodium's Ed25519 variable-base multiplication, a well-tuned
// curve of the same size.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdint>

#include "orchard/keys.hpp"
#include "orchard/note.hpp"
#include "orchard/note_encryption.hpp"

namespace {

using namespace zuv::orchard;
using namespace zuv::pasta;

class CounterRng : public Rng {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) {
      state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
      b = static_cast<std::uint8_t>(state_ >> 56);
    }
  }

 private:
  std::uint64_t state_ = 42;
};

FullViewingKey wallet(std::uint8_t tag) {
  std::array<std::uint8_t, 32> sk{};
  sk.fill(tag);
  return FullViewingKey::from_spending_key(SpendingKey::from_bytes(sk).value());
}

struct Sent {
  Fp rho;
  std::array<std::uint8_t, 32> cmx;
  NoteCiphertexts ct;
};

Sent action_to(const Address& to) {
  CounterRng rng;
  const Fp rho = Fp::from_u64(77);
  const Note note = Note::create(to, 123456, rho, rng);
  const auto cmx = note.cmx()->to_bytes();
  return {rho, cmx, encrypt_note(note, Memo{}, std::nullopt, std::array<std::uint8_t, 32>{}, cmx, rng)};
}

// Both scopes of one wallet against an action paid to `scope` of `owner`.
void run_scan(benchmark::State& state, bool ours, Scope scope) {
  const FullViewingKey me = wallet(1), other = wallet(2);
  const FullViewingKey& owner = ours ? me : other;
  const Sent s = action_to(owner.address_at(DiversifierIndex{}, scope));
  const auto g = PallasPoint::generator().to_bytes();
  const auto a = Action::form(s.rho.to_bytes(), g, s.cmx, s.ct.epk, s.ct.enc, s.ct.out, g).value();
  const IncomingViewingKey ivks[2] = {me.ivk(Scope::External), me.ivk(Scope::Internal)};
  for (auto _ : state) {
    const auto found = try_note_decryption(ivks, a);
    benchmark::DoNotOptimize(found);
    if (found.has_value() != ours) state.SkipWithError("wrong scan result");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ScanAction_BothScopes_NotOurs(benchmark::State& s) { run_scan(s, false, Scope::External); }
void BM_ScanAction_BothScopes_OursExternal(benchmark::State& s) { run_scan(s, true, Scope::External); }
void BM_ScanAction_BothScopes_OursInternal(benchmark::State& s) { run_scan(s, true, Scope::Internal); }

// One key, one action that is not ours: the per-try cost that dominates a scan.
void BM_TrialDecrypt_OneScope_NotOurs(benchmark::State& state) {
  const FullViewingKey me = wallet(1), other = wallet(2);
  const Sent a = action_to(other.address_at(DiversifierIndex{}, Scope::External));
  const IncomingViewingKey ivk = me.ivk(Scope::External);
  for (auto _ : state) benchmark::DoNotOptimize(try_note_decryption(ivk, a.rho, a.ct.epk, a.cmx, a.ct.enc));
  state.SetItemsProcessed(state.iterations());
}

void BM_Yardstick_Ed25519ScalarMultNoclamp(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium failed to start");
  std::uint8_t scalar[32], point[32], out[32];
  crypto_core_ed25519_scalar_random(scalar);
  crypto_core_ed25519_random(point);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_scalarmult_ed25519_noclamp(out, scalar, point));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ScanAction_BothScopes_NotOurs);
BENCHMARK(BM_ScanAction_BothScopes_OursExternal);
BENCHMARK(BM_ScanAction_BothScopes_OursInternal);
BENCHMARK(BM_TrialDecrypt_OneScope_NotOurs);
BENCHMARK(BM_Yardstick_Ed25519ScalarMultNoclamp);
