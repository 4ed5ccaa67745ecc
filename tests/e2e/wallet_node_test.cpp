// The wallet against a real node over loopback: chain download, refusals with
// the node's status, and a shield, a private payment and an unshield that the
// node admits and mines into its chain. The node runs in this process (its
// HTTP server on its own threads); blocks are mined at difficulty 1 and posted
// to it like a miner does.
#include <gtest/gtest.h>

#include <string>

#include "core/consensus/transaction_id.hpp"
#include "core/tests/consensus_fixture.hpp"
#include "net/node_client.hpp"
#include "node/run_node.hpp"
#include "tests/e2e/process.hpp"
#include "wallet/account.hpp"

namespace zuv {
namespace {

using namespace wallet;

// Account 0 of the wallet with these recovery words.
Account account_of(const std::string& words) {
  auto keys = wallet_from_words(words);
  EXPECT_TRUE(keys) << keys.error().message;
  auto account = Account::from_keys(*keys, 0);
  EXPECT_TRUE(account) << account.error().message;
  return std::move(*account);
}

class WalletAgainstNode : public ::testing::Test {
 protected:
  void SetUp() override {
    node::NodeOptions options;
    options.db = dir_.file("node.db");
    options.bind = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0);
    options.token = SecretBytes(std::string_view(token_));
    auto started = node::start_node(options, nullptr, node::ServerOptions::with_threads(2, 2));
    ASSERT_TRUE(started) << started.error().message;
    node_ = std::make_unique<node::RunningNode>(std::move(*started));
    url_ = "http://127.0.0.1:" + std::to_string(node_->local.port());
  }

  // Mines the next block on the node's chain with `txs` and posts it.
  void mine(const std::string& miner, std::vector<Transaction> txs = {}) {
    auto chain = fetch_chain(url_, token_);
    ASSERT_TRUE(chain) << chain.error().message;
    const Block block = testing::mine_next(chain->blocks, miner, std::move(txs));
    auto node = net::NodeClient::create(url_, token_);
    ASSERT_TRUE(node) << node.error().message;
    auto accepted = node->post_block(block);
    ASSERT_TRUE(accepted) << accepted.error().message;
    ASSERT_TRUE(*accepted);
  }

  FetchedChain chain() {
    auto c = Account::download({url_, token_});
    EXPECT_TRUE(c) << c.error().message;
    return c ? std::move(*c) : FetchedChain{};
  }

  // Submits and expects the node to accept it under its id.
  void submit(const Result<Transaction>& tx) {
    ASSERT_TRUE(tx) << tx.error().message;
    auto reply = Account::submit({url_ + "/", token_}, *tx);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->dump(), R"({"accepted":true,"id":")" + transaction_id(*tx) + "\"}");
  }

  e2e::TempDir dir_;
  std::string token_ = e2e::random_token();
  std::unique_ptr<node::RunningNode> node_;
  std::string url_;
};

TEST_F(WalletAgainstNode, DownloadAndRefusalsCarryTheNodesStatus) {
  const auto fetched = fetch_chain(url_, token_);
  ASSERT_TRUE(fetched) << fetched.error().message;
  ASSERT_EQ(fetched->blocks.size(), 1u);
  EXPECT_EQ(fetched->blocks[0], genesis_block());

  const auto wrong = fetch_chain(url_ + "/", token_ + "x");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "HTTP status client error (401 Unauthorized) for url (" + url_ + "/chain)");

  // The node refuses a transaction that passed the wallet's own check when
  // its state says no: here a shield from an account that does not exist.
  const auto accept_all = [](const Transaction&) -> Result<void> { return {}; };
  Transaction bogus;
  bogus.network = "zuv-shielded-devnet-2";
  bogus.fee = 1;
  const auto refused = submit_transaction(url_, token_, bogus, accept_all);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("node rejected transaction (HTTP 4", 0), 0u) << refused.error().message;
  EXPECT_EQ(submit_transaction(url_, token_ + "x", bogus, accept_all).error().message,
            "node rejected transaction (HTTP 401 Unauthorized)");
}

// The opened account (as the command-line and desktop wallets use it) pays
// through a real node: shield, a private payment, an unshield.
TEST_F(WalletAgainstNode, ShieldSendAndUnshieldThroughTheNode) {
  const Account a = account_of("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                               "abandon about");
  const Account b = account_of("zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong");
  const std::string a_transparent = *a.transparent_address();
  for (int i = 0; i < 11; ++i) mine(a_transparent);  // block 1's reward matures at height 11

  const auto shield = a.plan(chain(), {PaymentMode::shield, std::nullopt, 20, 1});
  submit(shield);
  // The same transaction again is the node's refusal, with its status line.
  EXPECT_EQ(Account::submit({url_, token_}, *shield).error().message,
            "node rejected transaction (HTTP 400 Bad Request)");
  mine(a_transparent, {*shield});
  auto after_shield = a.balance(chain());
  ASSERT_TRUE(after_shield);
  EXPECT_EQ(after_shield->shielded_atoms, 20u);

  const auto pay = a.plan(chain(), {PaymentMode::private_, b.shielded_address(0), 5, 1});
  submit(pay);
  mine(a_transparent, {*pay});
  const auto paid = chain();
  EXPECT_EQ(a.balance(paid)->shielded_atoms, 14u);  // 20 - 5 - fee 1
  EXPECT_EQ(b.balance(paid)->shielded_atoms, 5u);

  const auto out = a.plan(paid, {PaymentMode::unshield, *b.transparent_address(), 10, 1});
  submit(out);
  mine(a_transparent, {*out});
  const auto done = chain();
  const auto b_balance = b.balance(done);
  ASSERT_TRUE(b_balance);
  EXPECT_EQ(b_balance->transparent_atoms, 10u);
  EXPECT_EQ(a.balance(done)->shielded_atoms, 3u);

  const auto history = a.history(done);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 3u);
  EXPECT_EQ((*history)[0].id, transaction_id(*shield));
  EXPECT_EQ((*history)[0].received_atoms, 20u);
  EXPECT_EQ((*history)[1].spent_atoms, 20u);
  EXPECT_EQ((*history)[1].received_atoms, 14u);
  EXPECT_EQ((*history)[2].spent_atoms, 14u);
  EXPECT_EQ((*history)[2].received_atoms, 3u);
  EXPECT_EQ((*history)[2].confirmations, 1u);
}

}  // namespace
}  // namespace zuv
