#pragma once
// One transaction applied to a chain state, all or nothing: the transparent
// side first (funding debit and nonce, or withdrawal credit), then the pool.
#include "common/error.hpp"
#include "core/consensus/chain_state.hpp"
#include "core/records/records.hpp"

namespace zuv {

// Replaces `state` with the state after the transaction; on error `state` is
// exactly as it was.
// `tree_after`: as for apply_pool_effects.
[[nodiscard]] Result<void> apply_transaction(ChainState& state, const Transaction& transaction,
                                             const TransactionCheck& check = default_transaction_check(),
                                             const NoteCommitmentTree* tree_after = nullptr);

}  // namespace zuv
