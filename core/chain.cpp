#include "core/chain.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "common/checked.hpp"
#include "core/apply_block.hpp"
#include "common/parallel.hpp"
#include "core/block_id.hpp"
#include "core/bundle_wire.hpp"
#include "core/check_transaction.hpp"
#include "core/genesis.hpp"
#include "core/transparent_address.hpp"

namespace zuv {

bool transactions_equal(std::span<const Transaction> a, std::span<const Transaction> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

namespace {

// The work of one block that needs nothing but the block: its own facts
// and the stateless verdict on each of its transactions. `ready` is set
// once all of it is written.
struct AheadOfBlock {
  BlockSelfFacts facts;
  std::vector<Result<void>> verdicts;
  std::atomic<bool> ready{false};
};

// The blocks' facts and the transactions' verdicts, worked out on the pool
// in chain order by a helper thread while the caller consumes them; the
// helper stops claiming blocks once asked to and is joined on destruction.
class ReplayAhead {
 public:
  ReplayAhead(std::span<const Block> chain, const TransactionCheck& check, const DecodedBundleVisitor& visit)
      : chain_(chain), check_(check), visit_(visit), standard_(is_default_transaction_check(check)),
        ahead_(chain.size()), first_tx_(chain.size() + 1, 0) {
    for (std::size_t i = 0; i < chain.size(); ++i) first_tx_[i + 1] = first_tx_[i] + chain[i].transactions.size();
    helper_ = std::jthread([this] {
      parallel_for(parallel_threads(), [this](std::size_t, std::size_t) {
        for (;;) {
          if (stop_.load(std::memory_order_relaxed)) return;
          const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
          if (i >= chain_.size()) return;
          work(i);
        }
      });
    });
  }
  ~ReplayAhead() { stop_.store(true, std::memory_order_relaxed); }
  ReplayAhead(const ReplayAhead&) = delete;
  ReplayAhead& operator=(const ReplayAhead&) = delete;

  // Block i's work, waiting for it if need be.
  const AheadOfBlock& at(std::size_t i) const {
    const AheadOfBlock& a = ahead_[i];
    a.ready.wait(false, std::memory_order_acquire);
    return a;
  }

 private:
  void work(std::size_t i) {
    const Block& block = chain_[i];
    AheadOfBlock& a = ahead_[i];
    a.facts = examine_block(block, i > 0);  // the genesis block's proof of work is never tested
    a.verdicts.reserve(block.transactions.size());
    for (std::size_t j = 0; j < block.transactions.size(); ++j) {
      const Transaction& t = block.transactions[j];
      if (!standard_ && !visit_) {
        a.verdicts.push_back(check_(t));
        continue;
      }
      const Result<orchard::Bundle> decoded = decode_bundle(t.bundle);
      a.verdicts.push_back(standard_ ? check_transaction_decoded(t, decoded, verified_transaction_cache()) : check_(t));
      if (visit_ && decoded) visit_(first_tx_[i] + j, *decoded);
    }
    a.ready.store(true, std::memory_order_release);
    a.ready.notify_all();
  }

  std::span<const Block> chain_;
  const TransactionCheck& check_;
  const DecodedBundleVisitor& visit_;
  const bool standard_;
  std::vector<AheadOfBlock> ahead_;
  std::vector<std::size_t> first_tx_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::jthread helper_;  // last: joined before the rest goes
};

}  // namespace

Result<ChainState> replay_chain(std::span<const Block> chain, const TransactionCheck& check,
                                const DecodedBundleVisitor& visit) {
  if (chain.empty()) return fail("wrong genesis/chain length");
  const Block genesis = genesis_block();
  const Block& first = chain.front();
  const bool same = first.network == genesis.network && first.version == genesis.version &&
                    first.height == genesis.height && first.parent == genesis.parent &&
                    first.timestamp == genesis.timestamp && first.difficulty == genesis.difficulty &&
                    first.nonce == genesis.nonce && first.miner == genesis.miner && first.reward == genesis.reward &&
                    transactions_equal(first.transactions, genesis.transactions);
  if (!same) return fail("wrong genesis/chain length");
  if (chain.size() > MAX_CHAIN_BLOCKS) return fail("wrong genesis/chain length");
  if (chain.size() == 1) return ChainState{};

  ReplayAhead ahead(chain, check, visit);
  ChainState state;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    const AheadOfBlock& parent = ahead.at(i - 1);
    const AheadOfBlock& own = ahead.at(i);
    // Each transaction's check answers with the verdict worked out ahead;
    // one that is not the block's own (never so) is checked here.
    const Block& block = chain[i];
    const TransactionCheck memo = [&](const Transaction& t) -> Result<void> {
      const Transaction* base = block.transactions.data();
      if (std::less_equal<>{}(base, &t) && std::less<>{}(&t, base + own.verdicts.size())) return own.verdicts[&t - base];
      return check(t);
    };
    auto next = apply_block(state, chain.first(i), block, memo,
                            KnownBlockFacts{&parent.facts.id, own.facts.json_bytes, own.facts.proof_of_work});
    if (!next) return fail(next.error());
    state = std::move(*next);
  }
  return state;
}

Result<Block> next_block_template(std::span<const Block> chain, std::string miner,
                                  std::vector<Transaction> transactions, std::uint64_t now) {
  if (auto valid = parse_transparent_address_v2(miner); !valid) return fail(valid.error());
  if (chain.size() > MAX_BLOCK_HEIGHT) return fail("development chain limit");
  if (chain.empty()) return fail("empty chain");
  const Block& last = chain.back();
  Block block;
  block.network = std::string(CHAIN_NETWORK);
  block.version = BLOCK_VERSION;
  block.height = chain.size();
  block.parent = block_id(last);
  const std::uint64_t earliest = last.timestamp == UINT64_MAX ? UINT64_MAX : last.timestamp + 1;
  const std::uint64_t latest = saturating_add(last.timestamp, TIMESTAMP_WINDOW_SECONDS);
  block.timestamp = std::clamp(now, earliest, latest);
  block.difficulty = expected_difficulty(chain);
  block.nonce = 0;
  block.miner = std::move(miner);
  block.reward = BLOCK_SUBSIDY_ATOMS;
  block.transactions = std::move(transactions);
  return block;
}

}  // namespace zuv
