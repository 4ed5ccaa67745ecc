// Start-up holds a stored chain to the bound every written chain meets: the
// JSON array of its blocks, not only the sum of its rows' text, must fit in
// 32 MiB. A store written by something else can hold rows within the
// character limit whose array (commas and brackets added) is over it.
#include "node/chain_store.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <utility>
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

// A block as `padded_block` gives, exactly `length` characters of JSON: its
// length depends on its mined nonce's digits too, so the padding is
// corrected until it fits. Nothing when no padding does.
std::optional<Block> block_of_length(std::span<const Block> chain, const ChainState& state, std::uint64_t nonce,
                                     std::size_t length) {
  std::size_t pad = length - 4'000;
  for (int tries = 0; tries < 20; ++tries) {
    Block b = padded_block(chain, state, nonce, pad);
    const std::size_t size = block_json(b).size();
    if (size == length) return b;
    pad = pad + length - size;
  }
  return std::nullopt;
}

// A valid chain whose blocks' JSON totals exactly `total` characters (12
// small blocks, so that the first payout matures, then large ones, the last
// two sharing what is left, the very last made to measure), and the same
// chain with its last block shorter by the array's commas and brackets, so
// that its array is `total` bytes.
std::pair<std::vector<Block>, std::vector<Block>> chains_totalling(std::size_t total) {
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
    if (left <= kBigBlock) break;
    if (!add(padded_block(chain, state, nonce++, left > 2 * kBigBlock ? kBigBlock : left / 2))) return {};
  }
  const std::size_t left = total - sum;
  const std::size_t shorter_by = chain.size() + 2;  // n - 1 commas and 2 brackets, n = chain.size() + 1
  auto last = block_of_length(chain, state, nonce, left);
  auto shorter = block_of_length(chain, state, nonce, left - shorter_by);
  EXPECT_TRUE(last && shorter) << "no padding gives " << left << " characters";
  if (!last || !shorter) return {};
  std::vector<Block> other = chain;
  if (!add(std::move(*last))) return {};
  other.push_back(std::move(*shorter));
  return {std::move(chain), std::move(other)};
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
  // As many blocks each, rows of exactly 32 MiB (their array over it by
  // the commas and brackets) and an array of exactly 32 MiB.
  const auto [at_row_limit, at_array_limit] = chains_totalling(MAX_CHAIN_JSON_BYTES);
  const std::size_t n = at_row_limit.size();
  ASSERT_GT(n, 12u);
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
