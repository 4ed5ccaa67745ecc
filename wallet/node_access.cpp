#include "wallet/node_access.hpp"

#include <future>

#include "core/consensus/chain.hpp"
#include "net/node_client.hpp"
#include "net/node_url.hpp"
#include "orchard/proof.hpp"

namespace zuv::wallet {

Result<FetchedChain> fetch_chain(std::string_view node_url, std::string_view token) {
  // A refused URL is reported before anything else, even a client that
  // cannot be built.
  if (auto ok = net::check_node_url(node_url); !ok) return fail(ok.error());
  // The replay checks proofs as soon as it starts: their key is built (on
  // another thread and the pool) while the chain downloads, so its cost
  // hides behind the network's. Waited for on the way out: a key half built
  // must not meet the process's exit.
  const auto key = std::async(std::launch::async, [] { (void)orchard::verifying_key(); });
  auto node = net::NodeClient::create(std::string(node_url), token);
  if (!node) return fail(node.error());
  auto blocks = node->chain();
  if (!blocks) return fail(blocks.error());
  return replay_fetched(std::move(*blocks));
}

Result<FetchedChain> replay_fetched(std::vector<Block> blocks) {
  std::size_t transactions = 0;
  for (const Block& b : blocks) transactions += b.transactions.size();
  std::vector<std::vector<orchard::Action>> decoded(transactions);
  // Each index is written by one call only, so no lock is needed.
  auto state = replay_chain(blocks, default_transaction_check(),
                            [&decoded](std::size_t index, const orchard::Bundle& bundle) {
                              decoded[index] = bundle.actions();
                            });
  if (!state) return fail(state.error());
  return FetchedChain{std::move(blocks), std::move(*state), std::move(decoded)};
}

Result<JsonValue> submit_transaction(std::string_view node_url, std::string_view token,
                                     const Transaction& transaction, const TransactionCheck& check) {
  if (auto ok = net::check_node_url(node_url); !ok) return fail(ok.error());
  if (auto ok = check(transaction); !ok) return fail(ok.error());
  auto node = net::NodeClient::create(std::string(node_url), token);
  if (!node) return fail(node.error());
  return node->post_transaction(transaction);
}

}  // namespace zuv::wallet
