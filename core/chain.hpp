#pragma once
// Whole chains: rebuilding the state from genesis, and the next block a miner
// works on.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "core/chain_state.hpp"
#include "core/records.hpp"

namespace zuv {

// Equal length and every transaction equal field by field.
[[nodiscard]] bool transactions_equal(std::span<const Transaction> a, std::span<const Transaction> b);

// The state after `chain`, which must start with the genesis block.
[[nodiscard]] Result<ChainState> replay_chain(std::span<const Block> chain,
                                              const TransactionCheck& check = default_transaction_check());

// The unsolved block after `chain` (nonce 0): every other field is what
// block application will demand; the transactions are taken as given.
[[nodiscard]] Result<Block> next_block_template(std::span<const Block> chain, std::string miner,
                                                std::vector<Transaction> transactions, std::uint64_t now);

}  // namespace zuv
