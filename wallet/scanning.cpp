/*
 * Finds an account's notes on a fetched chain by trial decryption with its full viewing key, and
 * turns them into a balance and a history. scan_chain gives every transaction its first note-tree
 * position, decrypts all transactions in parallel, then hands the results to a visitor in chain
 * order. collect_unspent_notes keeps found notes whose nullifier the pool has not recorded and
 * whose authentication path reaches the pool's current root. wallet_balance sums those notes
 * together with transparent funds. wallet_history tracks the nullifiers of the account's own notes
 * to split each transaction into received and spent amounts.
 */
#include "wallet/scanning.hpp"

#include "common/checked.hpp"
#include "common/parallel.hpp"
#include "common/hex.hpp"
#include "core/consensus/genesis.hpp"
#include "core/consensus/shielded_pool.hpp"
#include "core/consensus/transaction_id.hpp"

namespace zuv::wallet {
namespace {

// Calls `visit(block, transaction, found notes)` for every transaction in
// chain order, tracking each bundle's first tree position. The trial
// decryptions of all transactions run first, on the worker pool (each
// transaction's result is its own), using the actions the replay decoded
// where the chain has them; the results are then taken in chain order, so
// the first error is the one of scanning one transaction after another.
template <class Visit>
Result<void> scan_chain(const FetchedChain& chain, const orchard::FullViewingKey& fvk, Visit&& visit) {
  // found starts as an empty success and is overwritten by the parallel pass. Each worker writes
  // only the items in its own range.
  struct Item {
    const Block* block;
    const Transaction* tx;
    std::uint64_t position;
    Result<std::vector<FoundNote>> found = std::vector<FoundNote>{};
  };
  std::vector<Item> items;
  std::uint64_t position = 0;
  for (const Block& block : chain.blocks) {
    for (const Transaction& tx : block.transactions) {
      items.push_back(Item{&block, &tx, position});
      // Positions are a running sum of action counts. For example, transactions with 2 and 3
      // actions start at positions 0 and 2, and the next one starts at 5.
      position += tx.bundle.effects.actions.size();
    }
  }
  // The replay's decoded actions are used only when there is exactly one entry per transaction.
  // Otherwise each bundle is decoded here.
  const bool decoded = chain.decoded_actions.size() == items.size();
  parallel_for(items.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Item& item = items[i];
      // Note positions are 32-bit for the scan, so a transaction starting past UINT32_MAX fails
      // instead of wrapping.
      if (item.position > UINT32_MAX) {
        item.found = fail("note position overflow");
      } else if (decoded) {
        item.found = scan_actions(chain.decoded_actions[i], fvk, static_cast<std::uint32_t>(item.position));
      } else {
        item.found = scan_bundle(item.tx->bundle, fvk, static_cast<std::uint32_t>(item.position));
      }
    }
  });
  // The walk stops at the first failure in chain order, whichever worker finished first. An error
  // from the visitor also ends it.
  for (Item& item : items) {
    if (!item.found) return fail(item.found.error());
    if (auto ok = visit(*item.block, *item.tx, std::move(*item.found)); !ok) return ok;
  }
  return {};
}

// The note's nullifier as the chain writes it; a note the scan returned
// always has one.
std::string nullifier_text(const FoundNote& found, const orchard::FullViewingKey& fvk) {
  const auto nf = found.note.nullifier(fvk);
  // The text is the hex of the nullifier's bytes, the form spent_nullifiers is keyed by.
  return nf ? to_hex(nf->to_bytes()) : std::string();
}

// Adds `value` to `sum`; false, with `sum` unchanged, when it would overflow.
bool add_checked(std::uint64_t& sum, std::uint64_t value) {
  // On overflow the sum is left untouched, and each caller picks its own error message.
  const auto more = checked_add(sum, value);
  if (more) sum = *more;
  return more.has_value();
}

}  // namespace

Result<std::vector<FoundNote>> collect_unspent_notes(const FetchedChain& chain, const orchard::FullViewingKey& fvk) {
  std::vector<FoundNote> all;
  auto scanned = scan_chain(chain, fvk, [&](const Block&, const Transaction&, std::vector<FoundNote> found) -> Result<void> {
    for (auto& n : found) all.push_back(std::move(n));
    return {};
  });
  if (!scanned) return fail(scanned.error());

  // Each note's nullifier and, for those not spent, the path check, on the
  // worker pool; then taken in scan order, the first error first.
  const ShieldedPool& pool = chain.state.pool;
  // The root is computed once and then shared read-only by every worker.
  const TreeNode root = tree_root(pool.tree);
  enum class Verdict : std::uint8_t { unspent, spent, unknown_position, witness_mismatch };
  struct Checked {
    Verdict verdict = Verdict::unspent;
    Error error;
  };
  std::vector<Checked> checked(all.size());
  parallel_for(all.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const FoundNote& found = all[i];
      // A spent note is dropped before any path is built, so a spent note at an unknown position
      // is not an error.
      if (pool.spent_nullifiers.contains(nullifier_text(found, fvk))) {
        checked[i].verdict = Verdict::spent;
        continue;
      }
      const auto path = note_auth_path(pool.tree, found.position);
      if (!path) {
        // The path's error is kept so the serial pass below can report it in scan order.
        checked[i] = {Verdict::unknown_position, path.error()};
        continue;
      }
      const auto cmx = found.note.cmx();
      // A note is a witness mismatch if its commitment cannot be computed, or if its path leads to
      // a root other than the pool's.
      if (!cmx || root_from_auth_path(cmx->to_bytes(), *path) != root) checked[i].verdict = Verdict::witness_mismatch;
    }
  });
  std::vector<FoundNote> unspent;
  // A failure is reported for the first failing note in scan order, regardless of which worker hit
  // it first.
  for (std::size_t i = 0; i < all.size(); ++i) {
    switch (checked[i].verdict) {
      case Verdict::spent:
        continue;
      case Verdict::unknown_position:
        return fail(checked[i].error);
      case Verdict::witness_mismatch:
        return fail("wallet witness mismatch");
      case Verdict::unspent:
        unspent.push_back(std::move(all[i]));
        continue;
    }
  }
  return unspent;
}

Result<WalletBalance> wallet_balance(const FetchedChain& chain, const orchard::FullViewingKey& fvk,
                                     std::optional<std::string_view> transparent_address) {
  auto notes = collect_unspent_notes(chain, fvk);
  if (!notes) return fail(notes.error());
  WalletBalance b;
  // The height of the last block, or 0 for an empty chain.
  b.height = chain.blocks.empty() ? 0 : chain.blocks.back().height;
  for (const auto& n : *notes) {
    if (!add_checked(b.shielded_atoms, n.note.value)) return fail("wallet balance overflow");
  }
  b.unspent_notes = notes->size();
  // Transparent funds are counted only when an address is given. That means the address's account
  // balance plus every pending payout to it. For example, payouts of 5 and 7 atoms add 12 to
  // immature_reward_atoms.
  if (transparent_address) {
    // An address with no account in the state leaves transparent_atoms at 0.
    if (const auto* account = chain.state.accounts.find(*transparent_address)) b.transparent_atoms = account->balance;
    for (const auto& [height, payouts] : chain.state.pending_payouts) {
      for (const auto& p : payouts) {
        if (p.address == *transparent_address && !add_checked(b.immature_reward_atoms, p.amount))
          return fail("pending reward overflow");
      }
    }
  }
  return b;
}

JsonValue WalletBalance::to_json_value() const {
  JsonValue v = JsonValue::object();
  v.set("computed", "locally; no viewing key sent to node");
  v.set("height", height);
  v.set("immature_reward_atoms", immature_reward_atoms);
  v.set("network", std::string(CHAIN_NETWORK));
  v.set("shielded_atoms", shielded_atoms);
  v.set("transparent_atoms", transparent_atoms);
  v.set("unspent_notes", unspent_notes);
  return v;
}

// Transactions are walked in chain order, and mine grows as the account's notes are found. A spend
// is therefore recognised only when the note it spends appeared earlier in the chain.
Result<std::vector<HistoryEntry>> wallet_history(const FetchedChain& chain, const orchard::FullViewingKey& fvk) {
  std::vector<HistoryEntry> history;
  std::map<std::string, std::uint64_t, std::less<>> mine;  // nullifier text -> value
  const std::uint64_t length = chain.blocks.size();
  auto scanned = scan_chain(chain, fvk, [&](const Block& block, const Transaction& tx,
                                            std::vector<FoundNote> found) -> Result<void> {
    HistoryEntry e;
    for (const auto& n : found) {
      if (!add_checked(e.received_atoms, n.note.value)) return fail("history amount overflow");
    }
    for (const auto& action : tx.bundle.effects.actions) {
      // An action whose nullifier belongs to one of the account's notes spends that note's full
      // value.
      const auto it = mine.find(action.nullifier);
      if (it != mine.end() && !add_checked(e.spent_atoms, it->second)) return fail("history amount overflow");
    }
    // Only now: a transaction never spends its own outputs.
    for (const auto& n : found) mine.emplace(nullifier_text(n, fvk), n.note.value);
    // Transactions that neither pay nor spend this account are left out.
    if (e.received_atoms == 0 && e.spent_atoms == 0) return {};
    e.id = transaction_id(tx);
    e.height = block.height;
    // This counts from the number of blocks fetched. For example, with 10 blocks, a transaction at
    // height 9 gets 10 - 9 = 1 confirmation.
    e.confirmations = length - block.height;
    e.fee_atoms = tx.fee;
    history.push_back(std::move(e));
    return {};
  });
  if (!scanned) return fail(scanned.error());
  return history;
}

JsonValue HistoryEntry::to_json_value() const {
  JsonValue v = JsonValue::object();
  v.set("confirmations", confirmations);
  v.set("fee_atoms", fee_atoms);
  v.set("height", height);
  v.set("id", id);
  v.set("received_atoms", received_atoms);
  v.set("spent_atoms", spent_atoms);
  return v;
}

// The list keeps the order given, which for wallet_history is chain order.
JsonValue history_to_json_value(const std::vector<HistoryEntry>& history) {
  JsonValue list = JsonValue::array();
  for (const auto& e : history) list.push(e.to_json_value());
  return list;
}

}  // namespace zuv::wallet
