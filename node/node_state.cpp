/*
 * Every change to the node state goes through here: mempool admission, the commit of a new chain
 * with its pool rebuilt, block submission and adoption of a peer chain, each ending with publish
 * so readers get a fresh immutable NodeView. Next to these are lock-free helpers that work on a
 * published view instead of the state. They give early refusals and the stateless verdicts of
 * posted blocks and offered transactions. checked_by_verdicts later puts those verdicts where
 * state.check would run under the lock, so the costly check is not repeated. commit_chain writes
 * to the store before it touches memory.
 */
#include "node/node_state.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "common/constants.hpp"
#include "core/consensus/apply_block.hpp"
#include "core/consensus/chain.hpp"
#include "core/consensus/check_transaction.hpp"
#include "core/json/json_writer.hpp"
#include "core/consensus/transaction_id.hpp"
#include "node/chain_store.hpp"

namespace zuv::node {

namespace {

// Admission with the state's own stateless check, so every rule, costly or not, runs under the
// lock.
Result<void> admit(NodeState& state, Transaction transaction, std::string id) {
  return state.mempool.admit(std::move(transaction), std::move(id), state.check);
}

}  // namespace

// Each publish builds a new view whose reply bodies are not yet built, so cached replies of the
// old view are never served for the new state.
void publish(NodeState& state) {
  state.published->set(std::make_shared<const NodeView>(state.chain, state.chain_state, state.mempool.entries(),
                                                        state.mempool.ids()));
}

// The id is taken before the transaction is moved into the pool; on refusal nothing is published
// and readers keep the current view.
Result<void> add_to_mempool(NodeState& state, Transaction transaction) {
  std::string id = transaction_id(transaction);
  if (auto r = admit(state, std::move(transaction), std::move(id)); !r) return r;
  publish(state);
  return {};
}

Result<void> add_checked_to_mempool(NodeState& state, Transaction transaction, std::string id,
                                    const Result<void>& verdict) {
  // The verdict is captured by reference; that is sound because the check lives only for the admit
  // call below.
  const TransactionCheck check = [&verdict](const Transaction&) { return verdict; };
  if (auto r = state.mempool.admit(std::move(transaction), std::move(id), check); !r) return r;
  publish(state);
  return {};
}

std::optional<Error> refusal_before_check(NodeState& state, const Transaction& transaction, const std::string& id) {
  // A check that always refuses: admission changes nothing, and whether it
  // was asked tells whether every earlier rule passed.
  bool reached = false;
  const TransactionCheck probe = [&reached](const Transaction&) -> Result<void> {
    reached = true;
    return fail("not checked");
  };
  auto admitted = state.mempool.admit(transaction, id, probe);
  if (reached || admitted) return std::nullopt;
  return std::move(admitted.error());
}

// On a store failure nothing in memory changes and the error is returned; on success the result is
// always true.
Result<bool> commit_chain(NodeState& state, SharedChain new_chain, ChainState new_state) {
  if (auto r = persist_canonical_suffix(state, new_chain); !r) return fail(r.error());

  // The old chain and old pool are kept alive until the end of the function, because the
  // candidates below point into them.
  const SharedChain old_chain = std::exchange(state.chain, std::move(new_chain));
  state.chain_state = std::move(new_state);
  // A fresh pool built on the new chain state, so every old transaction must win its place again.
  Mempool old_pool = std::exchange(state.mempool, Mempool(state.chain_state));

  // The old pool first, then the abandoned blocks' transactions in chain
  // order, each with the id it was given once; those the new chain holds
  // are skipped. Duplicates are dropped before the 64 places are counted,
  // so no transaction loses its place to a second copy of another. Blocks
  // that both chains hold carry only transactions of the new chain.
  struct Candidate {
    const Transaction* transaction;
    const std::string* id;
  };
  std::vector<Candidate> candidates;
  std::unordered_set<std::string_view> offered;
  auto offer = [&](const Transaction& t, const std::string& id) {
    if (candidates.size() >= kMempoolLimit) return;
    // `offered` holds views of ids owned by the old pool and old chain, which outlive the set; a
    // transaction the new chain already holds is never offered again.
    if (state.chain.contains_transaction(id) || !offered.insert(id).second) return;
    candidates.push_back({&t, &id});
  };
  for (std::size_t i = 0; i < old_pool.size(); ++i) offer(old_pool[i], old_pool.id(i));
  // Only heights from the first divergent block on are abandoned. For example, if the old chain
  // has 10 blocks and shares 8 with the new one, heights 8 and 9 are offered again.
  for (std::size_t h = old_chain.common_prefix(state.chain); h < old_chain.size(); ++h) {
    const auto& ids = old_chain.facts(h).transaction_ids;
    for (std::size_t i = 0; i < ids.size(); ++i) offer(old_chain[h].transactions[i], ids[i]);
  }
  // Each admission applies one transaction on top of the pool so far; a
  // refusal is dropped. Readers keep the old view until the pool is whole.
  for (const Candidate& c : candidates) (void)admit(state, *c.transaction, *c.id);
  publish(state);
  return true;
}

namespace {

// Takes the block only once it applied: `check` may hold on to it till then.
Result<bool> submit_checked_block(NodeState& state, Block& block, BlockFacts facts, const TransactionCheck& check) {
  // With an empty chain there is no parent id, and apply_block is given null.
  const std::string* parent_id = state.chain.empty() ? nullptr : &state.chain.id(state.chain.size() - 1);
  const KnownBlockFacts known{parent_id, &facts, nullptr, {}};
  // apply_block only computes the next chain state; if it fails, neither the chain nor the pool
  // has changed.
  auto next = apply_block(state.chain_state, state.chain, block, check, known);
  if (!next) return fail(next.error());
  return commit_chain(state, state.chain.appended(std::move(block), std::move(facts)), std::move(*next));
}

}  // namespace

// The block is held by this frame, which outlives the check passed by reference to
// submit_checked_block.
Result<bool> submit_block(NodeState& state, Block block, BlockFacts facts) {
  const TransactionCheck check = state.check;
  return submit_checked_block(state, block, std::move(facts), check);
}

Result<bool> submit_block(NodeState& state, Block block, BlockFacts facts, const TransactionVerdicts& verdicts) {
  // Built on this block, which stays where it is until the application ends.
  const TransactionCheck check = checked_by_verdicts(block, verdicts, state.check);
  return submit_checked_block(state, block, std::move(facts), check);
}

// Works on a view only, so it needs no lock and no proof-of-work hash.
std::optional<Error> refusal_before_proof_of_work(const NodeView& view, const Block& block, const BlockFacts& facts) {
  const std::string* parent_id = view.chain.empty() ? nullptr : &view.chain.id(view.chain.size() - 1);
  const KnownBlockFacts known{parent_id, &facts, nullptr, {}};
  auto checked = check_block_before_proof_of_work(view.chain, block, known);
  if (checked) return std::nullopt;
  return std::move(checked.error());
}

// Each id is searched linearly in the view's pool ids, which costs ids times pool size.
std::vector<bool> known_valid(const NodeView& view, const std::vector<std::string>& ids, bool cache) {
  std::vector<bool> known(ids.size(), false);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    known[i] = std::find(view.mempool_ids.begin(), view.mempool_ids.end(), ids[i]) != view.mempool_ids.end() ||
               (cache && verified_transaction_cache().remembers(ids[i]));
  }
  return known;
}

TransactionCheck checked_by_verdicts(const Block& block, const TransactionVerdicts& verdicts,
                                     TransactionCheck otherwise) {
  // The block and the verdicts are captured by reference, so both must outlive the returned check.
  // std::less orders even unrelated pointers, which decides whether `t` is one of the block's own
  // elements. For example, `t` at base + 2 takes verdicts[2] if that verdict is set.
  return [&block, &verdicts, otherwise = std::move(otherwise)](const Transaction& t) -> Result<void> {
    const Transaction* base = block.transactions.data();
    const bool own = std::less_equal<>{}(base, &t) && std::less<>{}(&t, base + block.transactions.size());
    if (own) {
      const auto i = static_cast<std::size_t>(&t - base);
      if (i < verdicts.size() && verdicts[i]) return *verdicts[i];
    }
    return otherwise(t);
  };
}

TransactionVerdicts check_posted_transactions(const NodeView& view, const Block& block, const BlockFacts& facts,
                                              const std::vector<bool>& known, const TransactionCheck& check,
                                              RefusedTransactions& refused) {
  const std::size_t n = block.transactions.size();
  TransactionVerdicts verdicts(n);
  for (std::size_t i = 0; i < n && i < known.size(); ++i) {
    // A transaction known valid passes without a verifier run.
    if (known[i]) verdicts[i] = Result<void>{};
  }
  // Would the block, on the view's chain, reach a check that must run? A
  // probe stands in for it and ends the application there.
  bool reached = false;
  const TransactionCheck probe = checked_by_verdicts(block, verdicts, [&reached](const Transaction&) -> Result<void> {
    reached = true;
    return fail("not checked");
  });
  // With no chain in the view there is no tip to apply on, so only the known verdicts are
  // returned.
  if (view.chain.empty()) return verdicts;
  const KnownBlockFacts on_view{&view.chain.id(view.chain.size() - 1), &facts, nullptr, {}};
  (void)apply_block(view.chain_state, view.chain, block, probe, on_view);
  // If the probe was never reached, the application stopped at an earlier rule or every
  // transaction was known valid, and no check is needed.
  if (!reached) return verdicts;

  // In order, up to the first refusal: what is remembered, then what must run.
  std::vector<std::size_t> to_check;
  std::vector<RefusedTransactions::Key> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (verdicts[i]) continue;
    keys[i] = RefusedTransactions::key_of(transaction_json(block.transactions[i]));
    if (auto remembered = refused.find(keys[i])) {
      verdicts[i] = std::unexpected(std::move(*remembered));
      // A remembered refusal ends the application there, so no later transaction needs checking.
      break;
    }
    to_check.push_back(i);
  }
  const bool standard = is_default_transaction_check(check);
  std::vector<bool> proof_holds(to_check.size(), false);
  // Proofs are batched only when there is more than one; otherwise proof_holds stays false and
  // check_transaction verifies the proof alone.
  if (standard && to_check.size() > 1) {
    std::vector<const Transaction*> batch;
    for (std::size_t i : to_check) batch.push_back(&block.transactions[i]);
    proof_holds = verify_proofs_ahead(batch, verified_transaction_cache());
  }
  for (std::size_t k = 0; k < to_check.size(); ++k) {
    const std::size_t i = to_check[k];
    const Transaction& t = block.transactions[i];
    Result<void> verdict = standard ? check_transaction(t, verified_transaction_cache(), proof_holds[k]) : check(t);
    if (!verdict) refused.remember(keys[i], verdict.error());
    const bool stop = !verdict;
    verdicts[i] = std::move(verdict);
    if (stop) {
      // Those after it keep no verdict: the application never gets to them.
      for (std::size_t j = i + 1; j < n; ++j) {
        if (!known[j]) verdicts[j].reset();
      }
      break;
    }
  }
  return verdicts;
}

// Because every reaching offer passes and joins `trial`, a later offer with the same id meets the
// duplicate rule, just as it would in the real pool.
std::vector<bool> offers_reaching_check(Mempool& trial, std::span<const Transaction> offers,
                                        const std::vector<std::string>& ids) {
  std::vector<bool> reaching(offers.size(), false);
  for (std::size_t i = 0; i < offers.size() && i < ids.size(); ++i) {
    bool reached = false;
    const TransactionCheck passes = [&reached](const Transaction&) -> Result<void> {
      reached = true;
      return {};
    };
    (void)trial.admit(offers[i], ids[i], passes);
    reaching[i] = reached;
  }
  return reaching;
}

// Unlike a block, the offers are independent, so a refusal does not stop the ones after it.
TransactionVerdicts check_offered_transactions(std::span<const Transaction> offers, const std::vector<bool>& wanted,
                                               const TransactionCheck& check, RefusedTransactions& refused) {
  const std::size_t n = offers.size();
  TransactionVerdicts verdicts(n);
  std::vector<RefusedTransactions::Key> keys(n);
  std::vector<std::size_t> to_check;
  for (std::size_t i = 0; i < n && i < wanted.size(); ++i) {
    if (!wanted[i]) continue;
    keys[i] = RefusedTransactions::key_of(transaction_json(offers[i]));
    if (auto remembered = refused.find(keys[i])) {
      verdicts[i] = std::unexpected(std::move(*remembered));
      continue;
    }
    to_check.push_back(i);
  }
  const bool standard = is_default_transaction_check(check);
  std::vector<bool> proof_holds(to_check.size(), false);
  if (standard && to_check.size() > 1) {
    std::vector<const Transaction*> batch;
    for (std::size_t i : to_check) batch.push_back(&offers[i]);
    proof_holds = verify_proofs_ahead(batch, verified_transaction_cache());
  }
  for (std::size_t k = 0; k < to_check.size(); ++k) {
    const std::size_t i = to_check[k];
    Result<void> verdict = standard ? check_transaction(offers[i], verified_transaction_cache(), proof_holds[k])
                                    : check(offers[i]);
    if (!verdict) refused.remember(keys[i], verdict.error());
    verdicts[i] = std::move(verdict);
  }
  return verdicts;
}

void offer_checked_to_mempool(NodeState& state, std::vector<Transaction> transactions, std::vector<std::string> ids,
                              const TransactionVerdicts& verdicts) {
  // The verdicts already passed, so this check only stands where the stateless check would run;
  // the stateful rules still apply.
  const TransactionCheck passed = [](const Transaction&) -> Result<void> { return {}; };
  for (std::size_t i = 0; i < transactions.size() && i < ids.size() && i < verdicts.size(); ++i) {
    if (!verdicts[i] || !*verdicts[i]) continue;
    (void)state.mempool.admit(std::move(transactions[i]), std::move(ids[i]), passed);
  }
  // One publish after all admissions, so readers never see a half-filled pool.
  publish(state);
}

Result<bool> submit_block(NodeState& state, const Block& block) {
  // The block is copied into the by-value overload, whose facts include the proof of work and the
  // kept JSON.
  BlockFacts facts = examine_block(block, {.proof_of_work = true, .keep_json = true});
  return submit_block(state, block, std::move(facts));
}

Result<void> check_peer_snapshot_size(const SharedChain& peer_chain) {
  // The size is checked before the replay, so an oversized chain never costs a replay.
  if (peer_chain.json_bytes() > MAX_CHAIN_JSON_BYTES) return fail("peer snapshot too large");
  return {};
}

Result<bool> adopt_peer_snapshot(NodeState& state, std::vector<Block> peer_chain) {
  SharedChain chain = SharedChain::from_blocks(std::move(peer_chain));
  if (auto fits = check_peer_snapshot_size(chain); !fits) return fail(fits.error());
  auto replayed = replay_chain(chain, chain.all_facts(), state.check);
  if (!replayed) return fail(replayed.error());
  return adopt_replayed_chain(state, std::move(chain), std::move(*replayed));
}

Result<bool> adopt_replayed_chain(NodeState& state, SharedChain peer_chain, ChainState peer_state) {
  if (peer_chain.empty()) return fail("empty peer chain");
  const U128& peer_work = peer_state.work;
  const U128& local_work = state.chain_state.work;
  // Less work is never adopted, and that is not an error.
  if (peer_work < local_work) return false;
  // With equal work, only a strictly smaller tip id wins; the same tip gives false.
  if (peer_work == local_work && !(peer_chain.id(peer_chain.size() - 1) < state.chain.id(state.chain.size() - 1))) {
    return false;
  }
  return commit_chain(state, std::move(peer_chain), std::move(peer_state));
}

NodeContext make_node_context(NodeState state, SecretBytes token, std::vector<std::string> peers) {
  // Publish runs before the state is moved, and the published pointer is copied out. The Guarded
  // state and the context then share one PublishedView.
  publish(state);
  std::shared_ptr<const PublishedView> view = state.published;
  return NodeContext{
      std::make_shared<Guarded<NodeState>>(std::move(state)),
      std::make_shared<const SecretBytes>(std::move(token)),
      std::make_shared<const std::vector<std::string>>(std::move(peers)),
      std::make_shared<PeerSeen>(),
      std::move(view),
  };
}

}  // namespace zuv::node
