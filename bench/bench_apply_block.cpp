// apply_block of one 8-transaction block on a large state (60,000 note
// commitments, 30,000 spent nullifiers, 1,000 accounts) and on a nearly empty
// state, in the same run. The structure-sharing state should keep the large
// case within 2x of the small one. The stateless transaction check is
// replaced by one that accepts everything, standing in for cached proofs.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/consensus/apply_block.hpp"
#include "core/tests/consensus_fixture.hpp"

namespace zuv {
namespace {

constexpr std::size_t kFunders = 8;

struct Setup {
  std::vector<Block> chain{genesis_block()};
  Block block;
  ChainState small;
  ChainState large;

  Setup() {
    std::vector<testing::Keypair> funders;
    for (std::size_t i = 0; i < kFunders; ++i) funders.push_back(testing::keypair(static_cast<std::uint8_t>(i + 1)));
    const std::string anchor = testing::empty_root_hex();
    std::vector<Transaction> txs;
    for (std::size_t i = 0; i < kFunders; ++i) {
      txs.push_back(testing::shield_transaction(funders[i], 0, 1'000, 10, 1'000 + i, anchor));
    }
    block = testing::mine_next(chain, funders[0].address, txs);

    for (const auto& f : funders) (void)credit_account(small, f.address, 1'000'000);
    small.issued = kFunders * 1'000'000;

    large = small;
    for (std::size_t i = 0; i < 1'000 - kFunders; ++i) {
      std::array<std::uint8_t, 32> key{};
      for (std::size_t b = 0; b < 8; ++b) key[b] = static_cast<std::uint8_t>((i + 1) >> (8 * b));
      (void)credit_account(large, "zuvdev2" + to_hex(key) + "00000000", 5);
    }
    const std::vector<TreeNode> leaves(60'000, testing::small_node(12345));
    large.pool.tree = *note_tree_from_commitments(leaves);
    for (std::uint64_t i = 0; i < 30'000; ++i) large.pool.spent_nullifiers.insert(testing::small_node_hex(i + 1));
    record_anchor(large.pool);  // the empty root stays among the recent anchors
    large.pool.pool_value = 1'000'000;
    large.issued = small.issued + (1'000 - kFunders) * 5 + 1'000'000;
    if (!apply_block(small, chain, block, testing::accept_all) || !apply_block(large, chain, block, testing::accept_all)) {
      std::abort();
    }
  }
};

const Setup& setup() {
  static const Setup s;
  return s;
}

void run(benchmark::State& bench, const ChainState& state) {
  const Setup& s = setup();
  for (auto _ : bench) {
    auto next = apply_block(state, s.chain, s.block, testing::accept_all);
    benchmark::DoNotOptimize(next);
  }
}

void BM_ApplyBlockNearlyEmptyState(benchmark::State& bench) { run(bench, setup().small); }
void BM_ApplyBlockLargeState(benchmark::State& bench) { run(bench, setup().large); }

BENCHMARK(BM_ApplyBlockNearlyEmptyState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyBlockLargeState)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zuv
