#pragma once
// The wallet's two requests to its node: download and replay the whole chain,
// and post a finished transaction. Nothing else (no key, no address) is ever
// sent. Each call checks the URL, builds its own client and keeps nothing.
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "core/consensus/chain_state.hpp"
#include "core/consensus/shielded_pool.hpp"
#include "core/json/json_value.hpp"
#include "core/records/records.hpp"
#include "orchard/action.hpp"

namespace zuv::wallet {

// The node's chain as downloaded (genesis first) and the state it replays to.
struct FetchedChain {
  std::vector<Block> blocks;
  ChainState state;
  // Each transaction's actions in chain order as the replay's transaction
  // check decoded them, so the scan decodes nothing again; empty for a
  // chain put together otherwise, which the scan then decodes itself.
  std::vector<std::vector<orchard::Action>> decoded_actions;
};

// GET <origin>/chain (at most 32 MiB), read as a list of blocks, replayed.
Result<FetchedChain> fetch_chain(std::string_view node_url, std::string_view token);

// The replay of a downloaded list of blocks, keeping the decoded actions.
Result<FetchedChain> replay_fetched(std::vector<Block> blocks);

// Checks the transaction with `check` (nothing is sent when it fails), POSTs
// its JSON to <origin>/transactions and gives the node's reply unchanged.
// "node rejected transaction (HTTP 400 Bad Request)" for a refusal status.
Result<JsonValue> submit_transaction(std::string_view node_url, std::string_view token,
                                     const Transaction& transaction,
                                     const TransactionCheck& check = default_transaction_check());

}  // namespace zuv::wallet
