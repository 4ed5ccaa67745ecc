#pragma once
// Validates one block against the chain before it and gives the state after it.
#include <span>

#include "common/error.hpp"
#include "core/chain_state.hpp"
#include "core/records.hpp"

namespace zuv {

// `chain` holds the blocks before `block` from genesis on, and `state` is the
// state after them. Neither is changed; the new state is returned.
[[nodiscard]] Result<ChainState> apply_block(const ChainState& state, std::span<const Block> chain, const Block& block,
                                             const TransactionCheck& check = default_transaction_check());

}  // namespace zuv
