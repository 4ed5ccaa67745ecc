#include "core/consensus/apply_block.hpp"

#include <functional>
#include <vector>

#include "common/checked.hpp"
#include "core/consensus/apply_transaction.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/check_transaction.hpp"
#include "core/consensus/genesis.hpp"
#include "core/encoding/transparent_address.hpp"
#include "core/json/json_writer.hpp"

namespace zuv {

Result<ChainState> apply_block(const ChainState& state, std::span<const Block> chain, const Block& block,
                               const TransactionCheck& check) {
  return apply_block(state, chain, block, check, KnownBlockFacts{});
}

Result<void> check_block_before_proof_of_work(std::span<const Block> chain, const Block& block,
                                              const KnownBlockFacts& known) {
  const std::uint64_t h = chain.size();
  if (h > MAX_BLOCK_HEIGHT || block.height != h) return fail("height/chain limit");
  if (block.network != CHAIN_NETWORK || block.version != BLOCK_VERSION) return fail("block network/version/parent");
  if (h == 0) return fail("no parent");
  const Block& last = chain.back();
  const bool parent_matches = known.parent_id ? block.parent == *known.parent_id : block.parent == block_id(last);
  if (!parent_matches) return fail("block network/version/parent");
  if (block.transactions.size() > MAX_BLOCK_TRANSACTIONS) return fail("block size limit");
  const std::size_t json_bytes = known.block ? known.block->json_bytes : block_json(block).size();
  if (json_bytes > MAX_BLOCK_JSON_BYTES) return fail("block size limit");
  const std::uint64_t latest = saturating_add(last.timestamp, TIMESTAMP_WINDOW_SECONDS);
  if (block.timestamp <= last.timestamp || block.timestamp > latest) return fail("timestamp window");
  if (known.miner_address) {
    if (!*known.miner_address) return fail(known.miner_address->error());
  } else if (auto miner = parse_transparent_address_v2(block.miner); !miner) {
    return fail(miner.error());
  }
  if (block.difficulty != expected_difficulty(chain) || block.reward != BLOCK_SUBSIDY_ATOMS) {
    return fail("difficulty/subsidy mismatch");
  }
  return {};
}

Result<ChainState> apply_block(const ChainState& state, std::span<const Block> chain, const Block& block,
                               const TransactionCheck& check, const KnownBlockFacts& known) {
  if (auto cheap = check_block_before_proof_of_work(chain, block, known); !cheap) return fail(cheap.error());
  const std::uint64_t h = chain.size();
  const bool proof_of_work = known.block && known.block->proof_of_work ? *known.block->proof_of_work
                                                                       : check_proof_of_work(block);
  if (!proof_of_work) return fail("invalid PoW");

  // The standard check has the block's proofs checked as one batch first;
  // each transaction's check then passes over a proof known to hold.
  std::vector<bool> proof_holds;
  TransactionCheck with_batch;
  if (is_default_transaction_check(check) && block.transactions.size() > 1) {
    std::vector<const Transaction*> all;
    for (const Transaction& t : block.transactions) all.push_back(&t);
    proof_holds = verify_proofs_ahead(all, verified_transaction_cache());
    with_batch = [&](const Transaction& t) {
      const Transaction* base = block.transactions.data();
      const bool own = std::less_equal<>{}(base, &t) && std::less<>{}(&t, base + block.transactions.size());
      return check_transaction(t, verified_transaction_cache(), own && proof_holds[static_cast<std::size_t>(&t - base)]);
    };
  }
  const TransactionCheck& checked = with_batch ? with_batch : check;

  ChainState next = state;  // cheap: the containers share structure
  if (auto due = next.pending_payouts.find(h); due != next.pending_payouts.end()) {
    const std::vector<PendingPayout> payouts = std::move(due->second);
    next.pending_payouts.erase(due);
    for (const auto& payout : payouts) {
      if (auto credited = credit_account(next, payout.address, payout.amount); !credited) return fail(credited.error());
    }
  }

  std::uint64_t fees = 0;
  for (std::size_t i = 0; i < block.transactions.size(); ++i) {
    const Transaction& transaction = block.transactions[i];
    const NoteCommitmentTree* tree_after =
        i < known.trees_after.size() && known.trees_after[i] ? &*known.trees_after[i] : nullptr;
    if (auto applied = apply_transaction(next, transaction, checked, tree_after); !applied) return fail(applied.error());
    const auto more = checked_add(fees, transaction.fee);
    if (!more) return fail("fee overflow");
    fees = *more;
  }

  const auto issued = checked_add(next.issued, BLOCK_SUBSIDY_ATOMS);
  if (!issued) return fail("supply overflow");
  next.issued = *issued;
  if (next.issued > MAX_SUPPLY_ATOMS) return fail("supply cap");

  const auto payout = checked_add(fees, BLOCK_SUBSIDY_ATOMS);
  if (!payout) return fail("payout overflow");
  next.pending_payouts[h + PAYOUT_MATURITY_BLOCKS].push_back(PendingPayout{block.miner, *payout});

  const auto work = next.work.checked_add(U128(block.difficulty));
  if (!work) return fail("work overflow");
  next.work = *work;

  record_anchor(next.pool);
  if (auto conserved = check_supply_conservation(next); !conserved) return fail(conserved.error());
  return next;
}

}  // namespace zuv
