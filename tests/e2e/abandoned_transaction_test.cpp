// A transaction mined into a block that a longer peer chain replaces goes back
// into the mempool of the node that abandons the block.
#include <gtest/gtest.h>

#include "core/consensus/transaction_id.hpp"
#include "net/node_client.hpp"
#include "tests/e2e/node_cluster.hpp"
#include "tests/e2e/wallet_helpers.hpp"

namespace zuv::e2e {
namespace {

const std::string kPassword = "abandoned block password";

// Ids of the transactions in a node's mempool.
std::vector<std::string> mempool_ids(const TestNode& node) {
  std::vector<std::string> ids;
  auto client = net::NodeClient::create(node.url(), node.token());
  if (!client) return ids;
  auto txs = client->mempool();
  if (!txs) return ids;
  for (const auto& tx : *txs) ids.push_back(transaction_id(tx));
  return ids;
}

TEST(PeerFork, TransactionsOfAnAbandonedBlockReturnToTheMempool) {
  TempDir dir;
  const std::string token = random_token();
  TestNode a(dir, "a", token), b(dir, "b", token);
  const Env env{{{"ZUV_RPC_TOKEN", token}}, {}};

  const auto restored = restore_wallet(dir.file("w.wallet"), kPassword, abandon_art_words(), env);
  ASSERT_EQ(restored.status, 0) << restored.err;
  const std::string funder = Printed(restored.out).text("transparent_mining_address");

  // Both nodes share twelve blocks, so the wallet's first payouts are mature on both.
  a.start({b.url()});
  b.start({a.url()});
  ASSERT_TRUE(a.started() && b.started());
  ASSERT_EQ(a.mine(12, funder).status, 0);
  ASSERT_TRUE(eventually([&] { return b.number("height") == 12; }));

  // Apart, A mines the shielding transaction into block 13 ...
  b.stop();
  const auto shielded = run_wallet(
      {"shield", "--file", dir.file("w.wallet"), "--amount-atoms", "5000", "--node", a.url()}, kPassword, 1, env);
  ASSERT_EQ(shielded.status, 0) << shielded.err;
  const std::string id = Printed(shielded.out).text("id");
  ASSERT_EQ(mempool_ids(a), std::vector<std::string>{id});
  ASSERT_EQ(a.mine(1, fresh_miner_address()).status, 0);
  ASSERT_TRUE(mempool_ids(a).empty());
  a.stop();

  // ... while B, alone, mines two other blocks on the shared twelve.
  b.start();
  ASSERT_TRUE(b.started());
  ASSERT_EQ(b.mine(2, fresh_miner_address()).status, 0);
  const std::string longer = b.tip();

  // Meeting again, A adopts B's longer chain and takes the transaction back.
  a.start({b.url()});
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(eventually([&] { return a.tip() == longer; })) << a.error_output();
  EXPECT_EQ(mempool_ids(a), std::vector<std::string>{id});
}

}  // namespace
}  // namespace zuv::e2e
