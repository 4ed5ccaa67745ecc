// Reading a full block posted by a miner: our strict record reader against a
// general-purpose JSON parser (nlohmann::json) on the same bytes.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/json_writer.hpp"
#include "core/record_reader.hpp"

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

}  // namespace
