// Start-up holds a stored chain to the bound every written chain meets: the
// JSON array of its blocks, not only the sum of its rows' text, must fit in
// 32 MiB. A store written by something else can hold rows within the
// character limit whose array (commas and brackets added) is over it.
#include "node/chain_store.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "common/constants.hpp"
#include "common/hex.hpp"
#include "common/tests/temp_dir.hpp"
#include "core/consensus/apply_block.hpp"
#include "core/consensus/block_id.hpp"
#include "core/consensus/genesis.hpp"
#include "core/json/json_writer.hpp"
#include "core/tests/consensus_fixture.hpp"
#include "node/store.hpp"

namespace zuv::node {
namespace {

using testing::accept_all;
using testing::keypair;
using testing::mine_next;
using testing::shield_transaction;

// Large blocks, well under the block size limit.
constexpr std::size_t kBigBlock = 900'000;

// A block of keypair(1) after `chain` with one shield whose proof text is
// `pad` digits (the stand-in check accepts any proof), so that its JSON is
// as long as wanted.
Block padded_block(std::span<const Block> chain, const ChainState& state, std::uint64_t nonce, std::size_t pad) {
  Transaction t = shield_transaction(keypair(1), nonce, 1'000, 10, 20'000 + nonce, to_hex(tree_root(state.pool.tree)));
  t.bundle.proof = std::string(pad, '0');
  return mine_next(chain, keypair(1).address, {t});
}

// A valid chain whose blocks' JSON totals exactly `total` characters: 12
// small blocks (the first payout matures), then large ones, the last two
// sharing what is left and the very last made to measure.
std::vector<Block> chain_totalling(std::size_t total) {
  std::vector<Block> chain{genesis_block()};
  std::size_t sum = block_json(chain[0]).size();
  ChainState state;
  std::uint64_t nonce = 0;
  const auto add = [&](Block b) {
    auto next = apply_block(state, chain, b, accept_all);
    EXPECT_TRUE(next.has_value()) << next.error().message;
    if (!next) return false;
    state = std::move(*next);
    sum += block_json(b).size();
    chain.push_back(std::move(b));
    return true;
  };
  while (chain.size() < 12) {
    if (!add(mine_next(chain, keypair(1).address))) return {};
  }
  for (;;) {
    const std::size_t left = total - sum;
    if (left > 2 * kBigBlock) {
      if (!add(padded_block(chain, state, nonce++, kBigBlock))) return {};
      continue;
    }
    if (left > kBigBlock) {
      if (!add(padded_block(chain, state, nonce++, left / 2))) return {};
      continue;
    }
    // The last block: its length depends on its mined nonce's digits too,
    // so the padding is corrected until it fits exactly.
    std::size_t pad = left - 4'000;
    for (int tries = 0; tries < 20; ++tries) {
      Block b = padded_block(chain, state, nonce, pad);
      const std::size_t size = block_json(b).size();
      if (size == left) {
        if (!add(std::move(b))) return {};
        return chain;
      }
      pad = pad + left - size;
    }
    ADD_FAILURE() << "no padding gives " << left << " characters";
    return {};
  }
}

std::size_t array_bytes(const std::vector<Block>& chain) {
  std::size_t rows = 0;
  for (const Block& b : chain) rows += block_json(b).size();
  return rows + (chain.size() - 1) + 2;
}

void store_rows(const std::filesystem::path& db_path, const std::vector<Block>& chain) {
  auto store = open_store(db_path);
  ASSERT_TRUE(store.has_value()) << store.error().message;
  std::vector<BlockRow> rows;
  for (const Block& b : chain) rows.push_back({block_id(b), block_json(b)});
  ASSERT_TRUE(write_canonical_suffix(store->db, 0, rows).has_value());
}

TEST(StoreStart, AStoredChainWhoseArrayIsOverTheLimitDoesNotStart) {
  const std::vector<Block> at_row_limit = chain_totalling(MAX_CHAIN_JSON_BYTES);
  ASSERT_FALSE(at_row_limit.empty());
  const std::size_t n = at_row_limit.size();
  // The same number of blocks, their array exactly at the limit.
  const std::vector<Block> at_array_limit = chain_totalling(MAX_CHAIN_JSON_BYTES - (n - 1) - 2);
  ASSERT_EQ(at_array_limit.size(), n);
  ASSERT_EQ(array_bytes(at_array_limit), MAX_CHAIN_JSON_BYTES);
  ASSERT_EQ(array_bytes(at_row_limit), MAX_CHAIN_JSON_BYTES + n + 1);

  struct Case {
    const char* why;
    const std::vector<Block>* chain;
    bool starts;
  };
  const Case cases[] = {
      {"array of exactly 32 MiB", &at_array_limit, true},
      {"rows of exactly 32 MiB, array over", &at_row_limit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    const auto path = dir.path() / "node.db";
    store_rows(path, *c.chain);
    auto state = open_node_database(path, accept_all);
    ASSERT_EQ(state.has_value(), c.starts) << (state ? "" : state.error().message);
    if (c.starts) {
      EXPECT_EQ(state->chain.size(), n);
      EXPECT_EQ(state->chain.json_bytes(), MAX_CHAIN_JSON_BYTES);
    } else {
      EXPECT_EQ(state.error().message, "snapshot size limit");
    }
  }
}

}  // namespace
}  // namespace zuv::node
