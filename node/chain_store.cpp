#include "node/chain_store.hpp"

#include "common/constants.hpp"
#include "common/parallel.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/chain.hpp"
#include "core/consensus/genesis.hpp"
#include "core/json/json_writer.hpp"
#include "core/json/record_reader.hpp"

namespace zuv::node {

Result<SharedChain> load_canonical_chain(Database& db) {
  auto rows = load_canonical_rows(db);
  if (!rows) return fail(rows.error());
  // Rows are read and examined on the worker pool, each into its own slot;
  // the verdicts are then taken in height order, so the first faulty row is
  // the one reported.
  std::vector<Block> blocks(rows->size());
  std::vector<BlockFacts> facts(rows->size());
  std::vector<Result<void>> verdicts(rows->size());
  parallel_for(rows->size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const CanonicalRow& row = (*rows)[i];
      auto block = read_record_json<Block>(row.data, JsonSource::text);
      if (!block) {
        verdicts[i] = fail(block.error().text());
        continue;
      }
      facts[i] = examine_block(*block, {.proof_of_work = i > 0});
      if (row.height != i || facts[i].id != row.id) {
        verdicts[i] = fail("corrupt canonical index/hash");
      } else {
        blocks[i] = std::move(*block);
      }
    }
  });
  for (auto& verdict : verdicts) {
    if (!verdict) return fail(verdict.error());
  }
  return SharedChain::from_blocks(std::move(blocks), std::move(facts));
}

Result<NodeState> open_node_database(const std::filesystem::path& db_path, const TransactionCheck& check) {
  auto store = open_store(db_path);
  if (!store) return fail(store.error());
  auto loaded = load_canonical_chain(store->db);
  if (!loaded) return fail(loaded.error());
  // A new store starts from the genesis block, written below; a stored
  // chain is already what the store holds and is not written again (only
  // its size is tested, below).
  const bool fresh = loaded->empty();
  SharedChain chain = fresh ? SharedChain::from_blocks({genesis_block()}) : std::move(*loaded);
  auto replayed = replay_chain(chain, chain.all_facts(), check);
  if (!replayed) return fail(replayed.error().context("private chain corrupt; no reset performed"));
  // The stored chain is held to the bound every written chain meets: its
  // rows' text may be within the store's character limit while the array
  // of its blocks, commas and brackets included, is not. Nothing else of
  // writing it back would change the store: the canonical index was just
  // checked to name these blocks at these heights, and a block row is never
  // rewritten.
  if (chain.json_bytes() > MAX_CHAIN_JSON_BYTES) return fail("snapshot size limit");

  NodeState state{std::move(*store), {}, ChainState{}, {}, check};
  if (fresh) {
    if (auto r = persist_canonical_suffix(state, chain); !r) return fail(r.error());
  }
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
  for (std::size_t i = prefix; i < new_chain.size(); ++i) {
    // Every block joins a chain with its JSON kept, but those read from the
    // store at start-up (written already, so never past a common prefix).
    const BlockFacts& facts = new_chain.facts(i);
    rows.push_back(BlockRow{facts.id, facts.json.empty() ? block_json(new_chain[i]) : facts.json});
  }
  return write_canonical_suffix(state.store.db, prefix, rows);
}

}  // namespace zuv::node
