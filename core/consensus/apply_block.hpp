#pragma once
// Validates one block against the chain before it and gives the state after it.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "common/error.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/chain_state.hpp"
#include "core/records/records.hpp"

namespace zuv {

// `chain` holds the blocks before `block` from genesis on, and `state` is the
// state after them. Neither is changed; the new state is returned.
[[nodiscard]] Result<ChainState> apply_block(const ChainState& state, std::span<const Block> chain, const Block& block,
                                             const TransactionCheck& check = default_transaction_check());

// Facts of the block and its parent that the caller worked out already (a
// replay does so for many blocks at once); block application uses them in
// place of computing them, at the same point of its order of checks. What
// is absent is computed as usual.
struct KnownBlockFacts {
  const std::string* parent_id = nullptr;        // block_id of the chain's last block
  const BlockFacts* block = nullptr;             // examine_block of the block; its proof of work where asked
  const Result<void>* miner_address = nullptr;   // parse_transparent_address_v2 of its miner
  // Per transaction of the block, the note tree after it when its
  // predecessors applied (as apply_transaction takes it); may be empty.
  std::span<const std::optional<NoteCommitmentTree>> trees_after;
};
[[nodiscard]] Result<ChainState> apply_block(const ChainState& state, std::span<const Block> chain, const Block& block,
                                             const TransactionCheck& check, const KnownBlockFacts& known);

// The rules apply_block runs before the block's proof of work, in its
// order and with its refusals: height, network, version and parent, the
// transaction count and JSON size, the timestamp window, the miner's
// address, difficulty and reward. Each costs far less than one proof-of-work
// hash, so a block that fails one is refused without the hash.
[[nodiscard]] Result<void> check_block_before_proof_of_work(std::span<const Block> chain, const Block& block,
                                                            const KnownBlockFacts& known = {});

}  // namespace zuv
