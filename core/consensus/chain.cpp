#include "core/consensus/chain.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "common/checked.hpp"
#include "core/consensus/apply_block.hpp"
#include "common/parallel.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/bundle_wire.hpp"
#include "core/consensus/check_transaction.hpp"
#include "core/encoding/transparent_address.hpp"
#include "core/consensus/genesis.hpp"
#include "orchard/proof.hpp"

namespace zuv {

bool transactions_equal(std::span<const Transaction> a, std::span<const Transaction> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

namespace {

// The work of one block that needs nothing but the chain: its own facts,
// the stateless verdict on each of its transactions and the note tree after
// each of them. `ready` is set once all of it is written.
struct AheadOfBlock {
  BlockFacts examined;              // when the caller gave none
  const BlockFacts* facts = nullptr;  // the caller's or `examined`
  Result<void> miner_address;  // the parser's verdict on the block's miner text
  std::vector<Result<void>> verdicts;
  std::vector<std::optional<NoteCommitmentTree>> trees_after;
  // What the work threw (out of memory, a throwing check or visitor): the
  // applying thread throws it on, as a replay without the work ahead would.
  std::exception_ptr failure;
  std::atomic<bool> ready{false};
};

// The blocks' facts and the transactions' verdicts, worked out on the pool
// in chain order by a helper thread while the caller consumes them; the
// helper first checks the proofs in batches (each batch on the whole pool),
// stops claiming work once asked to and is joined on destruction.
//
// The note trees: the tree depends only on the commitments before it, so a
// second helper appends every transaction's commitments in chain order as
// complete nodes (about one hash per leaf) and leaves a copy after each
// transaction; the worker that takes the transaction's block works out the
// copy's partial nodes (some thirty hashes). A replay that gets that far has
// applied exactly those transactions before, so the tree is the one its
// appends would make. The track stops at the first commitment the appends
// would refuse; from there on the replay appends by itself and meets the
// refusal where the order of checks puts it. The track keeps a tree for
// every transaction it has passed until that block is applied, so it waits
// rather than run more than `lead` blocks ahead of the block being applied
// (workers of blocks beyond it wait for it in turn).
class ReplayAhead {
 public:
  ReplayAhead(std::span<const Block> chain, std::span<const BlockFacts> known, const TransactionCheck& check,
              const DecodedBundleVisitor& visit, ReplayTreeLead& lead)
      : chain_(chain), known_(known), check_(check), visit_(visit), standard_(is_default_transaction_check(check)),
        lead_(lead.limit), peak_(lead.peak), ahead_(chain.size()), first_tx_(chain.size() + 1, 0) {
    peak_ = 0;
    for (std::size_t i = 0; i < chain.size(); ++i) first_tx_[i + 1] = first_tx_[i] + chain[i].transactions.size();
    pushed_.resize(first_tx_.back());
    if (standard_) {
      proof_chunks_ = std::vector<std::once_flag>((first_tx_.back() + kProofChunk - 1) / kProofChunk);
      proof_holds_ = std::make_unique<std::atomic<bool>[]>(first_tx_.back());
    }
    track_ = std::jthread([this] { run_tree_track(); });
    helper_ = std::jthread([this] {
      // The proofs' key first, here where the pool is at hand: asked for
      // inside a block's task it would be loaded on that one thread while
      // the tasks of the other blocks with transactions wait for it.
      if (standard_ && first_tx_.back() > 0) (void)orchard::verifying_key();
      // Then the proofs' batches, one after another, each on the whole pool.
      // A batch taken up by a block's task runs on that one worker, while
      // the workers of every block whose transaction is in it wait for it:
      // on a chain with few transactions that was most of the replay.
      for (std::size_t c = 0; c < proof_chunks_.size() && !stop_.load(std::memory_order_relaxed); ++c) {
        try {
          check_proof_chunk(c);
        } catch (...) {
          // Not marked done: the block that asks checks the batch again
          // and meets the failure in its own task.
        }
      }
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
  ~ReplayAhead() {
    stop_.store(true, std::memory_order_relaxed);
    applying_.store(kStopped, std::memory_order_release);  // a waiting track goes on, stopped
    applying_.notify_all();
  }
  ReplayAhead(const ReplayAhead&) = delete;
  ReplayAhead& operator=(const ReplayAhead&) = delete;

  // Block i's work, waiting for it if need be; what the work threw is
  // thrown here.
  const AheadOfBlock& at(std::size_t i) const {
    const AheadOfBlock& a = ahead_[i];
    a.ready.wait(false, std::memory_order_acquire);
    if (a.failure) std::rethrow_exception(a.failure);
    return a;
  }

  // Block i is the one being applied now: the track may run up to `lead`
  // blocks past it.
  void applying(std::size_t i) {
    applying_.store(i, std::memory_order_release);
    applying_.notify_all();
  }

  // Block i's trees once it is applied: the state holds the last one.
  void release_trees(std::size_t i) { ahead_[i].trees_after.clear(); }

 private:
  void run_tree_track() {
    NoteCommitmentTree running;
    bool going = true;
    std::size_t g = 0;
    std::vector<std::string_view> commitments;
    for (std::size_t b = 0; b < chain_.size(); ++b) {
      if (going) wait_for_room(b);
      for (const Transaction& t : chain_[b].transactions) {
        going = going && !stop_.load(std::memory_order_relaxed);
        if (going) {
          commitments.clear();
          for (const auto& action : t.bundle.effects.actions) commitments.push_back(action.commitment);
          try {
            going = push_note_commitments(running, commitments);
            if (going) pushed_[g] = std::make_unique<NoteCommitmentTree>(running);
          } catch (...) {
            going = false;  // the replay's own appends meet the fault where it comes
          }
        }
        ++g;
        tracked_.store(g, std::memory_order_release);
        tracked_.notify_all();
      }
    }
  }

  // Waits until block b is at most `lead` blocks past the one being applied
  // (or the replay is over), and notes how far ahead that is.
  void wait_for_room(std::size_t b) {
    std::size_t applying = applying_.load(std::memory_order_acquire);
    while (applying < b && b - applying > lead_) {
      applying_.wait(applying, std::memory_order_acquire);
      applying = applying_.load(std::memory_order_acquire);
    }
    // Read before the block's trees are made: the applying thread only moves
    // on, so the lead when they are made is at most this.
    if (applying != kStopped && b > applying) peak_ = std::max(peak_, b - applying);
  }

  // The tree after transaction g with its partial nodes, or nothing where
  // the track stopped.
  std::optional<NoteCommitmentTree> tree_after(std::size_t g) {
    for (std::size_t seen = tracked_.load(std::memory_order_acquire); seen <= g;
         seen = tracked_.load(std::memory_order_acquire)) {
      tracked_.wait(seen, std::memory_order_acquire);
    }
    const std::unique_ptr<NoteCommitmentTree> tree = std::move(pushed_[g]);
    if (!tree) return std::nullopt;
    finish_note_commitments(*tree);
    return std::move(*tree);
  }

  void work(std::size_t i) {
    AheadOfBlock& a = ahead_[i];
    try {
      work_on(i, a);
    } catch (...) {
      a.failure = std::current_exception();
    }
    a.ready.store(true, std::memory_order_release);
    a.ready.notify_all();
  }

  void work_on(std::size_t i, AheadOfBlock& a) {
    const Block& block = chain_[i];
    if (i < known_.size()) {
      a.facts = &known_[i];
    } else {
      a.examined = examine_block(block, {.proof_of_work = i > 0});  // the genesis block's is never tested
      a.facts = &a.examined;
    }
    // Decoding the address's key takes a square root: worth doing ahead.
    if (i > 0) a.miner_address = parse_transparent_address_v2(block.miner);
    a.verdicts.reserve(block.transactions.size());
    for (std::size_t j = 0; j < block.transactions.size(); ++j) {
      const Transaction& t = block.transactions[j];
      if (!standard_ && !visit_) {
        a.verdicts.push_back(check_(t));
        continue;
      }
      const Result<orchard::Bundle> decoded = decode_bundle(t.bundle);
      a.verdicts.push_back(standard_ ? check_transaction_decoded(t, decoded, verified_transaction_cache(),
                                                                 proof_holds(first_tx_[i] + j))
                                     : check_(t));
      if (visit_ && decoded) visit_(first_tx_[i] + j, *decoded);
    }
    a.trees_after.reserve(block.transactions.size());
    for (std::size_t j = 0; j < block.transactions.size(); ++j) a.trees_after.push_back(tree_after(first_tx_[i] + j));
  }

  // Whether transaction g's proof is known to hold: its run of kProofChunk
  // transactions (across blocks) is checked as one batch, normally by the
  // helper before any block's task starts.
  bool proof_holds(std::size_t g) {
    check_proof_chunk(g / kProofChunk);
    return proof_holds_[g].load(std::memory_order_relaxed);
  }

  // Checks run c of kProofChunk transactions as one batch, once; a second
  // caller waits for the first.
  void check_proof_chunk(std::size_t c) {
    std::call_once(proof_chunks_[c], [&] {
      const std::size_t begin = c * kProofChunk, end = std::min(begin + kProofChunk, first_tx_.back());
      std::vector<const Transaction*> run;
      std::size_t b = static_cast<std::size_t>(std::upper_bound(first_tx_.begin(), first_tx_.end(), begin) -
                                               first_tx_.begin()) - 1;
      for (std::size_t h = begin; h < end; ++h) {
        while (h >= first_tx_[b + 1]) ++b;
        run.push_back(&chain_[b].transactions[h - first_tx_[b]]);
      }
      const std::vector<bool> holds = verify_proofs_ahead(run, verified_transaction_cache());
      for (std::size_t h = begin; h < end; ++h) proof_holds_[h].store(holds[h - begin], std::memory_order_relaxed);
    });
  }

  // Transactions per batch of proofs: 16 proofs in one batch cost about 2.3
  // of one proof's time, a seventh of the processor time of 16 checked one
  // by one.
  static constexpr std::size_t kProofChunk = 16;

  std::span<const Block> chain_;
  std::span<const BlockFacts> known_;
  const TransactionCheck& check_;
  const DecodedBundleVisitor& visit_;
  const bool standard_;
  const std::size_t lead_;
  std::size_t& peak_;  // written by the track alone; read once it is joined
  std::vector<AheadOfBlock> ahead_;
  std::vector<std::size_t> first_tx_;
  // Per transaction, until its block's worker takes it; a pointer, so the
  // slots of transactions the track has not reached cost a word each.
  std::vector<std::unique_ptr<NoteCommitmentTree>> pushed_;
  std::vector<std::once_flag> proof_chunks_;
  std::unique_ptr<std::atomic<bool>[]> proof_holds_;
  std::atomic<std::size_t> tracked_{0};                      // transactions the tree track is past
  static constexpr std::size_t kStopped = SIZE_MAX;
  std::atomic<std::size_t> applying_{1};                     // the block being applied
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  // Last: joined before the rest goes. The track ends by itself (it is
  // never waited for by anything but block workers), the helper once no
  // block is left to claim or it is stopped.
  std::jthread track_;
  std::jthread helper_;
};

}  // namespace

namespace {

Result<ChainState> replay(std::span<const Block> chain, std::span<const BlockFacts> facts, ReplayTreeLead& lead,
                          const TransactionCheck& check, const DecodedBundleVisitor& visit) {
  lead.peak = 0;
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

  ReplayAhead ahead(chain, facts, check, visit, lead);
  ChainState state;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    ahead.applying(i);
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
                            KnownBlockFacts{&parent.facts->id, own.facts, &own.miner_address, own.trees_after});
    if (!next) return fail(next.error());
    state = std::move(*next);
    ahead.release_trees(i);
  }
  return state;
}

}  // namespace

Result<ChainState> replay_chain(std::span<const Block> chain, const TransactionCheck& check,
                                const DecodedBundleVisitor& visit) {
  ReplayTreeLead lead;
  return replay(chain, {}, lead, check, visit);
}

Result<ChainState> replay_chain(std::span<const Block> chain, std::span<const BlockFacts> facts,
                                const TransactionCheck& check, const DecodedBundleVisitor& visit) {
  ReplayTreeLead lead;
  return replay(chain, facts, lead, check, visit);
}

Result<ChainState> replay_chain_with_lead(std::span<const Block> chain, ReplayTreeLead& lead,
                                          const TransactionCheck& check, const DecodedBundleVisitor& visit) {
  return replay(chain, {}, lead, check, visit);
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
