#include "node/chain_store.hpp"

#include "common/constants.hpp"
#include "core/block_id.hpp"
#include "core/chain.hpp"
#include "core/genesis.hpp"
#include "core/json_writer.hpp"
#include "core/record_reader.hpp"

namespace zuv::node {

Result<std::vector<Block>> load_canonical_chain(Database& db) {
  auto rows = load_canonical_rows(db);
  if (!rows) return fail(rows.error());
  std::vector<Block> chain;
  chain.reserve(rows->size());
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const CanonicalRow& row = (*rows)[i];
    auto block = read_block_json(row.data, JsonSource::text);
    if (!block) return fail(block.error().text());
    if (row.height != i || block_id(*block) != row.id) return fail("corrupt canonical index/hash");
    chain.push_back(std::move(*block));
  }
  return chain;
}

Result<NodeState> open_node_database(const std::filesystem::path& db_path, const TransactionCheck& check) {
  auto store = open_store(db_path);
  if (!store) return fail(store.error());
  auto loaded = load_canonical_chain(store->db);
  if (!loaded) return fail(loaded.error());
  if (loaded->empty()) loaded->push_back(genesis_block());
  SharedChain chain = SharedChain::from_blocks(std::move(*loaded));
  auto replayed = replay_chain(chain, check);
  if (!replayed) return fail(replayed.error().context("private chain corrupt; no reset performed"));

  NodeState state{std::move(*store), {}, ChainState{}, {}, check};
  // With an empty chain in memory the whole canonical index is rewritten in
  // one transaction, which also records the genesis block of a new store.
  if (auto r = persist_canonical_suffix(state, chain); !r) return fail(r.error());
  state.chain = std::move(chain);
  state.chain_state = std::move(*replayed);
  state.mempool.reset(state.chain_state);
  publish(state);
  return state;
}

Result<void> persist_canonical_suffix(NodeState& state, const SharedChain& new_chain) {
  if (new_chain.json_bytes() > MAX_CHAIN_JSON_BYTES) return fail("snapshot size limit");
  const std::size_t prefix = state.chain.common_prefix(new_chain);
  std::vector<BlockRow> rows;
  rows.reserve(new_chain.size() - prefix);
  for (std::size_t i = prefix; i < new_chain.size(); ++i) rows.push_back(BlockRow{new_chain.id(i), block_json(new_chain[i])});
  return write_canonical_suffix(state.store.db, prefix, rows);
}

}  // namespace zuv::node
