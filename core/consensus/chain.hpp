#pragma once
// Whole chains: rebuilding the state from genesis, and the next block a miner
// works on.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/chain_state.hpp"
#include "core/records/records.hpp"
#include "orchard/bundle.hpp"

namespace zuv {

// Equal length and every transaction equal field by field.
[[nodiscard]] bool transactions_equal(std::span<const Transaction> a, std::span<const Transaction> b);

// Hands on each transaction's bundle as a replay decoded it: `index` counts
// the chain's transactions in chain order from 0. Called on any thread, in
// any order, at most once per transaction, and only for bundles that decode.
using DecodedBundleVisitor = std::function<void(std::size_t index, const orchard::Bundle& bundle)>;

// The state after `chain`, which must start with the genesis block; the
// first error in chain order, unchanged.
//
// What a block's rules need of the block alone (its id, its JSON length, its
// proof of work) and the stateless check of each transaction are worked out
// ahead on the worker pool, in chain order, while this thread applies the
// blocks one after the other and takes each result where the order of
// checks reaches it. So the errors, and which one comes first, are those of
// applying the blocks one by one. `check` must therefore be callable from
// several threads at once, and may be called for transactions of blocks
// after the first faulty one (work done ahead and thrown away).
[[nodiscard]] Result<ChainState> replay_chain(std::span<const Block> chain,
                                              const TransactionCheck& check = default_transaction_check(),
                                              const DecodedBundleVisitor& visit = {});
// The same with each block's facts worked out already, as a node holds them:
// `facts[i]` is examine_block of `chain[i]` (asked for its proof of work past
// the genesis block); blocks past the end of `facts` are examined here.
[[nodiscard]] Result<ChainState> replay_chain(std::span<const Block> chain, std::span<const BlockFacts> facts,
                                              const TransactionCheck& check = default_transaction_check(),
                                              const DecodedBundleVisitor& visit = {});

// How many blocks a replay's note-tree track may run ahead of the block
// being applied: the trees it keeps (one per transaction it has passed) are
// bounded by this many blocks' transactions, whatever the chain's length.
inline constexpr std::size_t REPLAY_TREE_LEAD_BLOCKS = 64;

// The bound on the track, and the most blocks it was ever ahead of the block
// being applied (set by the replay; read when it has returned).
struct ReplayTreeLead {
  std::size_t limit = REPLAY_TREE_LEAD_BLOCKS;
  std::size_t peak = 0;
};

// `replay_chain` with the track's bound set and its lead reported: the same
// results for every bound.
[[nodiscard]] Result<ChainState> replay_chain_with_lead(std::span<const Block> chain, ReplayTreeLead& lead,
                                                        const TransactionCheck& check = default_transaction_check(),
                                                        const DecodedBundleVisitor& visit = {});

// The unsolved block after `chain` (nonce 0): every other field is what
// block application will demand; the transactions are taken as given.
[[nodiscard]] Result<Block> next_block_template(std::span<const Block> chain, std::string miner,
                                                std::vector<Transaction> transactions, std::uint64_t now);

}  // namespace zuv
