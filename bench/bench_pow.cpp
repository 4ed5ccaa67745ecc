// Proof-of-work checks per second on one core: the full check (preimage
// written afresh, Argon2id, product rule) next to a bare Argon2id call of the
// same parameters over an already built preimage. The gap is our overhead.
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/consensus/block_id.hpp"
#include "core/consensus/genesis.hpp"

namespace {

// A block shaped like a mined one, with `transactions` transactions of `actions` actions.
zuv::Block sample_block(int transactions, int actions = 2) {
  zuv::Block b = zuv::genesis_block();
  b.height = 1234;
  b.parent = std::string(64, 'a');
  b.difficulty = 1'000'000;
  b.miner = "zuvdev2" + std::string(72, 'b');
  b.reward = 998'174'766;
  for (int i = 0; i < transactions; ++i) {
    zuv::Transaction t;
    t.network = b.network;
    t.operation = zuv::Operation::Private{};
    t.fee = 1000;
    t.salt = std::string(64, 'c');
    t.bundle.effects.anchor = std::string(64, 'd');
    for (int a = 0; a < actions; ++a) {
      t.bundle.effects.actions.push_back({std::string(64, '1'), std::string(64, '2'), std::string(64, '3'),
                                          std::string(64, '4'), std::string(1160, '5'), std::string(160, '6'),
                                          std::string(64, '7')});
      t.bundle.spend_signatures.push_back(std::string(128, '8'));
    }
    t.bundle.proof = std::string(5440 + 4544 * static_cast<std::size_t>(actions), '9');
    t.bundle.binding_signature = std::string(128, 'e');
    b.transactions.push_back(std::move(t));
  }
  return b;
}

void BM_CheckProofOfWork(benchmark::State& state) {
  zuv::Block b = sample_block(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    ++b.nonce;
    benchmark::DoNotOptimize(zuv::check_proof_of_work(b));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["preimage_bytes"] = static_cast<double>(zuv::typed_block_preimage(b).size());
}

void BM_BareArgon2id(benchmark::State& state) {
  const zuv::Block b = sample_block(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::string preimage = zuv::typed_block_preimage(b);
  std::array<std::uint8_t, 32> out{};
  for (auto _ : state) {
    const int rc = argon2id_hash_raw(1, 1024, 1, preimage.data(), preimage.size(), zuv::PROOF_OF_WORK_SALT.data(),
                                     zuv::PROOF_OF_WORK_SALT.size(), out.data(), out.size());
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["preimage_bytes"] = static_cast<double>(preimage.size());
}

// {transactions, actions}: an empty template, a block of small transactions, the largest block.
BENCHMARK(BM_CheckProofOfWork)->Args({0, 0})->Args({8, 2})->Args({8, 8})->MinTime(2.0);
BENCHMARK(BM_BareArgon2id)->Args({0, 0})->Args({8, 2})->Args({8, 8})->MinTime(2.0);

}  // namespace

namespace {
void BM_TypedPreimage(benchmark::State& state) {
  zuv::Block b = sample_block(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    ++b.nonce;
    benchmark::DoNotOptimize(zuv::typed_block_preimage(b));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypedPreimage)->Args({0, 0})->Args({8, 2})->Args({8, 8});

}  // namespace
