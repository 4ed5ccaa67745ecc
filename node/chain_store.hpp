#pragma once
// The chain-level half of the block store: opening it into a NodeState
// (loading, verifying and replaying the stored chain, or starting from the
// genesis block) and writing a changed chain back in one transaction.
#include <filesystem>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "core/consensus/shielded_pool.hpp"
#include "core/records/records.hpp"
#include "node/node_state.hpp"

namespace zuv::node {

// The whole start-up of the store; the returned state holds the lock for
// as long as it lives. `check` is the stateless transaction test used for
// the replay and kept in the state.
Result<NodeState> open_node_database(const std::filesystem::path& db_path,
                                     const TransactionCheck& check = default_transaction_check());

// Writes `new_chain` as the canonical chain. The state's chain must be what
// the database holds; only the part after their common prefix is written.
// The 32 MiB bound is the chain's running JSON length, so the cost follows
// the written part, not the chain. Changes nothing in memory.
Result<void> persist_canonical_suffix(NodeState& state, const SharedChain& new_chain);

// The stored canonical chain, each row read as a block and checked against
// its height and id; each block's facts (proof of work included, the JSON
// not kept: it is in the store) come from that one reading.
Result<SharedChain> load_canonical_chain(Database& db);

}  // namespace zuv::node
