#pragma once
// Everything the node knows about its chain, and the only ways it changes:
// a posted block, a peer chain that wins the fork choice, and mempool
// admission. Every operation here expects the state's mutex to be held by
// the caller for its whole run; a chain change is written to SQLite first
// and swapped into memory only after the write succeeded.
//
// Readers never take that mutex: after every change the writer publishes an
// immutable view (chain, chain state, pool), and the read routes answer from
// the view of that moment. The chain and the chain state share their
// structure, so a view costs a few pointer copies and a pool of pointers.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/guarded.hpp"
#include "common/secret.hpp"
#include "core/consensus/chain_state.hpp"
#include "core/consensus/shielded_pool.hpp"
#include "core/records/records.hpp"
#include "node/mempool.hpp"
#include "node/refused_transactions.hpp"
#include "node/shared_chain.hpp"
#include "node/store.hpp"

namespace zuv::node {

// What a request or the peer loop meets once a holder of the state lock
// ended abnormally (see Guarded).
inline constexpr const char* kStatePoisoned = "node state lock poisoned by an earlier failure";

// A value worked out from a view on first use, by whichever reader comes
// first, and kept with the view: a view never changes, so the read routes
// answer every request of its lifetime from one build.
template <class T>
class OnceValue {
 public:
  template <class Build>
  const T& get(Build&& build) const {
    std::call_once(once_, [&] { value_ = build(); });
    return value_;
  }

 private:
  mutable std::once_flag once_;
  mutable T value_{};
};

// The status reply around its two peer counts, which change with time and
// peers rather than with the view: `head` ends before `,"configured_peers"`,
// `tail` starts after the comma that follows `"connected_peers":n`.
struct StatusText {
  std::string head;
  std::string tail;
};

// The reply bodies of the read routes that depend on the view alone.
struct ViewReplies {
  OnceValue<StatusText> status;
  OnceValue<Result<std::string>> blocks;
  OnceValue<Result<std::string>> chain;
  OnceValue<Result<std::string>> mempool;
};

// The node as the read routes see it: a consistent chain, its state and the
// pool on top of it, as of one moment.
struct NodeView {
  SharedChain chain;
  ChainState chain_state;
  Mempool::Entries mempool;  // pool order
  std::vector<std::string> mempool_ids;  // the same order
  ViewReplies replies;       // built on first request
};

// The newest view; swapped whole, read without waiting for writers.
class PublishedView {
 public:
  [[nodiscard]] std::shared_ptr<const NodeView> get() const { return view_.load(); }
  void set(std::shared_ptr<const NodeView> view) { view_.store(std::move(view)); }

 private:
  std::atomic<std::shared_ptr<const NodeView>> view_;
};

struct NodeState {
  StoreHandle store;                      // connection and the lock that makes it ours
  SharedChain chain;                      // canonical chain, genesis first
  ChainState chain_state;                 // replay of `chain`
  Mempool mempool;                        // admission order, at most 64, on top of chain_state
  TransactionCheck check = default_transaction_check();  // the stateless test of each transaction
  std::shared_ptr<PublishedView> published = std::make_shared<PublishedView>();
};

// Makes the state as it is now the view that readers get.
void publish(NodeState& state);

// Admits one transaction behind the pooled ones, or refuses it and leaves
// the pool as it was.
Result<void> add_to_mempool(NodeState& state, Transaction transaction);

// The same with the id and the stateless check's verdict worked out
// beforehand, with no lock held: the rules that need the state run in their
// usual order and the verdict stands where the check would run, so the
// refusal is the one the check under the lock would give.
Result<void> add_checked_to_mempool(NodeState& state, Transaction transaction, std::string id,
                                    const Result<void>& verdict);

// The refusal that one of the rules coming before the stateless check
// (pool full or duplicate, the funding account, the anchor, the nullifiers)
// gives the transaction now, or nothing when admission would reach the
// check. Leaves the pool as it was.
std::optional<Error> refusal_before_check(NodeState& state, const Transaction& transaction, const std::string& id);

// Writes the new chain, swaps it in, then offers the old pool and the
// transactions of abandoned blocks again; readers see the new chain only
// with its new pool.
Result<bool> commit_chain(NodeState& state, SharedChain new_chain, ChainState new_state);

// Validates a block on the tip and commits it; never gives false. `facts`
// is examine_block of the block with its proof of work and JSON, worked out
// where the block came in (without it, here).
Result<bool> submit_block(NodeState& state, Block block, BlockFacts facts);
Result<bool> submit_block(NodeState& state, const Block& block);

// The refusal that a rule coming before the proof of work (height, parent,
// size, timestamp window, difficulty and the rest) gives `block` on the
// view's chain, or nothing when the block gets as far as its proof of work
// there. `facts` is examine_block of the block (its proof of work not
// needed). A posted block meets these rules before its hash is computed:
// they cost next to nothing, and a flood of blocks that fail them must not
// cost a hash each. The view is the state of a moment of the post's life,
// so the refusal is the one the rules under the lock gave then.
std::optional<Error> refusal_before_proof_of_work(const NodeView& view, const Block& block, const BlockFacts& facts);

// A posted block's transactions' stateless verdicts, by index, worked out
// before the state lock is taken; an empty one is left to the check under
// the lock.
using TransactionVerdicts = std::vector<std::optional<Result<void>>>;

// Which transactions (by id, in block order) pass the stateless check
// without running it: those in the view's pool, which passed it to get
// there, and, when `cache` is set, those the process's verified-transaction
// cache remembers.
std::vector<bool> known_valid(const NodeView& view, const std::vector<std::string>& ids, bool cache);

// The verdicts of a posted block whose proof of work holds, worked out with
// no lock held. Only when the block, on the view's chain, gets as far as
// the first transaction not known valid: one refused by an earlier rule costs
// no verifier run, as under the lock. Then, in order up to the first refusal:
// a transaction known valid passes; one the refused-transaction memory holds
// (by its compact JSON) is refused again; the rest are checked, their proofs
// as one batch with the standard check, and a refusal is remembered there.
// The verdicts are the ones the check under the lock would give, since they
// depend on each transaction's bytes alone.
TransactionVerdicts check_posted_transactions(const NodeView& view, const Block& block, const BlockFacts& facts,
                                              const std::vector<bool>& known, const TransactionCheck& check,
                                              RefusedTransactions& refused);

// The check that gives each of the block's own transactions its verdict
// where there is one, and runs `otherwise` for the rest.
TransactionCheck checked_by_verdicts(const Block& block, const TransactionVerdicts& verdicts,
                                     TransactionCheck otherwise);

// Which of `offers` (`ids` by index), offered in turn to `trial` (a copy of
// a pool, which it changes), would get as far as the stateless check, each
// one before it that got there taken to pass it: the rest are refused by an
// earlier rule (pool full or duplicate, also of an earlier offer, the
// funding account, the anchor, the nullifiers) and need no verifier run.
std::vector<bool> offers_reaching_check(Mempool& trial, std::span<const Transaction> offers,
                                        const std::vector<std::string>& ids);

// The stateless verdicts of transactions that a peer's mempool offers,
// worked out with no lock held, as a posted transaction's is: only entries
// that `wanted` marks get one (the others met a refusal by an earlier rule);
// a body that the refused-transaction memory holds (by its compact JSON) is
// refused again without the check; the rest are checked, their proofs as
// one batch with the standard check, and each refusal is remembered.
TransactionVerdicts check_offered_transactions(std::span<const Transaction> offers, const std::vector<bool>& wanted,
                                               const TransactionCheck& check, RefusedTransactions& refused);

// Offers each transaction whose verdict holds in turn (`ids` by index), the
// verdict standing where the stateless check would run; the others would be
// refused and are not offered. Refusals are dropped; readers see the pool
// only whole.
void offer_checked_to_mempool(NodeState& state, std::vector<Transaction> transactions, std::vector<std::string> ids,
                              const TransactionVerdicts& verdicts);

// submit_block with the verdicts worked out before the lock standing for
// the state's check where there is one.
Result<bool> submit_block(NodeState& state, Block block, BlockFacts facts, const TransactionVerdicts& verdicts);

// "peer snapshot too large" when the chain's compact JSON passes 32 MiB,
// the most a store may hold.
Result<void> check_peer_snapshot_size(const SharedChain& peer_chain);

// The fork choice: more work wins; equal work goes to the smaller tip id.
// True when the peer chain was adopted.
Result<bool> adopt_peer_snapshot(NodeState& state, std::vector<Block> peer_chain);

// The same choice on a chain already replayed (outside the state lock, by
// the peer loop); with the lock held it only compares and commits.
Result<bool> adopt_replayed_chain(NodeState& state, SharedChain peer_chain, ChainState peer_state);

// The time of each peer's last complete synchronisation, by URL text.
struct PeerSeen {
  std::mutex mutex;
  std::map<std::string, std::uint64_t> times;
};

// The handles that every request handler and the peer loop share.
struct NodeContext {
  std::shared_ptr<Guarded<NodeState>> state;  // writers
  std::shared_ptr<const SecretBytes> token;
  std::shared_ptr<const std::vector<std::string>> peers;
  std::shared_ptr<PeerSeen> peer_seen;
  std::shared_ptr<const PublishedView> view;  // readers
  // Posted transaction bodies whose stateless check failed.
  std::shared_ptr<RefusedTransactions> refused = std::make_shared<RefusedTransactions>();
  // Posted block bodies refused for their proof of work or a transaction's
  // stateless check.
  std::shared_ptr<RefusedBlocks> refused_blocks = std::make_shared<RefusedBlocks>();
};

NodeContext make_node_context(NodeState state, SecretBytes token, std::vector<std::string> peers);

}  // namespace zuv::node
