// A whole payment cycle on a real chain: mine to a transparent address,
// shield the matured payout, send privately to a second wallet, unshield to
// a transparent address; after every block the replayed chain agrees.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/apply_block.hpp"
#include "core/consensus/apply_transaction.hpp"
#include "core/consensus/build_transaction.hpp"
#include "core/consensus/bundle_wire.hpp"
#include "core/consensus/chain.hpp"
#include "core/consensus/check_transaction.hpp"
#include "core/consensus/genesis.hpp"
#include "core/consensus/scan_bundle.hpp"
#include "core/tests/shielded_fixture.hpp"

namespace zuv {
namespace {

namespace zo = orchard;
using testing::external_address;
using testing::internal_address;
using testing::must;

// Every note of the wallet in the chain, scanning each bundle at the leaf
// count reached before it.
std::vector<PositionedNote> scan_chain(const std::vector<Block>& chain, const zo::SpendingKey& key) {
  const auto fvk = zo::FullViewingKey::from_spending_key(key);
  std::vector<PositionedNote> notes;
  std::uint32_t leaves = 0;
  for (const Block& b : chain) {
    for (const Transaction& t : b.transactions) {
      auto found = must(scan_bundle(t.bundle, fvk, leaves));
      notes.insert(notes.end(), found.begin(), found.end());
      leaves += static_cast<std::uint32_t>(t.bundle.effects.actions.size());
    }
  }
  return notes;
}

class Chain {
 public:
  Chain() : blocks_{genesis_block()}, state_(must(replay_chain(blocks_))) {}

  void mine(const std::string& miner, std::vector<Transaction> transactions = {}) {
    const Block block = testing::mine_next(blocks_, miner, std::move(transactions));
    state_ = must(apply_block(state_, blocks_, block));
    blocks_.push_back(block);
    const auto replayed = replay_chain(blocks_);
    ASSERT_TRUE(replayed.has_value()) << replayed.error().message;
    EXPECT_TRUE(*replayed == state_) << "replay differs at height " << block.height;
    EXPECT_TRUE(check_supply_conservation(state_).has_value()) << "at height " << block.height;
  }

  const std::vector<Block>& blocks() const { return blocks_; }
  const ChainState& state() const { return state_; }
  std::uint64_t balance(const std::string& address) const {
    const auto* account = state_.accounts.find(address);
    return account ? account->balance : 0;
  }
  std::uint64_t nonce(const std::string& address) const {
    const auto* account = state_.accounts.find(address);
    return account ? account->nonce : 0;
  }

 private:
  std::vector<Block> blocks_;
  ChainState state_;
};

TEST(ShieldedFlow, MineShieldSendUnshield) {
  const zo::SpendingKey alice = testing::spending_key(0x31);
  const zo::SpendingKey bob = testing::spending_key(0x32);
  const testing::Keypair miner = testing::keypair(41);
  const testing::Keypair payee = testing::keypair(42);
  const FundingKey miner_key = testing::funding_key(miner);
  constexpr std::uint64_t fee = 1000, shielded = 500'000'000, to_bob = 300'000'000, unshielded = 200'000'000;

  Chain chain;
  for (std::uint64_t i = 0; i < PAYOUT_MATURITY_BLOCKS + 1; ++i) chain.mine(miner.address);
  ASSERT_EQ(chain.balance(miner.address), BLOCK_SUBSIDY_ATOMS);  // block 1's payout matured at height 11

  // Shield: the funder pays amount + fee and its nonce moves on.
  const Transaction shield = must(build_transaction(
      ShieldOperation{miner.public_hex, 0, shielded}, fee, alice, chain.state().pool.tree, {},
      std::vector<ShieldedOutput>{{external_address(alice), shielded}}, &miner_key));
  const std::uint64_t before_shield = chain.balance(miner.address);
  chain.mine(payee.address, {shield});
  // Block 2's payout matured in the same block, before its transactions.
  EXPECT_EQ(chain.balance(miner.address), before_shield + BLOCK_SUBSIDY_ATOMS - shielded - fee);
  EXPECT_EQ(chain.nonce(miner.address), 1u);
  EXPECT_EQ(chain.state().pool.pool_value, shielded);
  auto alice_notes = scan_chain(chain.blocks(), alice);
  ASSERT_EQ(alice_notes.size(), 1u);
  EXPECT_EQ(alice_notes[0].note.value, shielded);
  EXPECT_LT(alice_notes[0].position, 2u);
  EXPECT_EQ(alice_notes[0].note.recipient, external_address(alice));
  EXPECT_TRUE(scan_chain(chain.blocks(), bob).empty());

  // Private: Alice pays Bob, change to her internal scope.
  const PositionedNote alice_shielded = alice_notes[0];
  const Transaction transfer = must(build_transaction(
      PrivateOperation{}, fee, alice, chain.state().pool.tree, std::vector<PositionedNote>{alice_shielded},
      std::vector<ShieldedOutput>{{external_address(bob), to_bob}, {internal_address(alice), shielded - to_bob - fee}}));
  chain.mine(payee.address, {transfer});
  EXPECT_EQ(chain.state().pool.pool_value, shielded - fee);
  alice_notes = scan_chain(chain.blocks(), alice);
  ASSERT_EQ(alice_notes.size(), 2u);
  EXPECT_EQ(alice_notes[0], alice_shielded);
  EXPECT_EQ(alice_notes[1].note.value, shielded - to_bob - fee);
  EXPECT_EQ(alice_notes[1].note.recipient, internal_address(alice));
  auto bob_notes = scan_chain(chain.blocks(), bob);
  ASSERT_EQ(bob_notes.size(), 1u);
  EXPECT_EQ(bob_notes[0].note.value, to_bob);
  EXPECT_EQ(bob_notes[0].note.recipient, external_address(bob));
  for (const auto* n : {&alice_notes[1], &bob_notes[0]}) {
    EXPECT_GE(n->position, 2u);
    EXPECT_LT(n->position, 4u);
  }
  EXPECT_NE(alice_notes[1].position, bob_notes[0].position);

  // Spending the same note again is refused by the pool.
  {
    ChainState scratch = chain.state();
    const auto again = apply_transaction(scratch, transfer);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "duplicate nullifier / double spend");
    EXPECT_TRUE(scratch == chain.state());
  }

  // Unshield: Bob pays a transparent address, change to his internal scope.
  const PositionedNote bob_note = bob_notes[0];
  const Transaction unshield = must(build_transaction(
      UnshieldOperation{payee.address, unshielded}, fee, bob, chain.state().pool.tree,
      std::vector<PositionedNote>{bob_note},
      std::vector<ShieldedOutput>{{internal_address(bob), to_bob - unshielded - fee}}));
  const std::uint64_t payee_before = chain.balance(payee.address);
  chain.mine(miner.address, {unshield});
  EXPECT_EQ(chain.state().pool.pool_value, shielded - fee - unshielded - fee);
  // The payee also earns block payouts, but none matured in this block.
  EXPECT_EQ(chain.balance(payee.address), payee_before + unshielded);
  bob_notes = scan_chain(chain.blocks(), bob);
  ASSERT_EQ(bob_notes.size(), 2u);
  EXPECT_EQ(bob_notes[0], bob_note);
  EXPECT_EQ(bob_notes[1].note.value, to_bob - unshielded - fee);
  EXPECT_EQ(bob_notes[1].note.recipient, internal_address(bob));
  EXPECT_GE(bob_notes[1].position, 4u);
  EXPECT_EQ(scan_chain(chain.blocks(), alice), alice_notes);

  // Every unit of value issued is where the moves above put it.
  std::uint64_t pending = 0;
  for (const auto& [height, payouts] : chain.state().pending_payouts)
    for (const auto& p : payouts) pending += p.amount;
  EXPECT_EQ(chain.balance(miner.address) + chain.balance(payee.address) + pending + chain.state().pool.pool_value,
            chain.state().issued);
  EXPECT_EQ(chain.state().issued, (chain.blocks().size() - 1) * BLOCK_SUBSIDY_ATOMS);

  // A replay hands on every transaction's bundle as its check decoded it,
  // numbered in chain order, once each.
  std::vector<const Transaction*> transactions;
  for (const Block& b : chain.blocks()) {
    for (const Transaction& t : b.transactions) transactions.push_back(&t);
  }
  std::mutex mutex;
  std::vector<int> seen(transactions.size(), 0);
  std::vector<std::optional<zo::Bundle>> handed(transactions.size());
  const auto replayed = replay_chain(chain.blocks(), default_transaction_check(),
                                     [&](std::size_t index, const zo::Bundle& bundle) {
                                       std::lock_guard lock(mutex);
                                       ASSERT_LT(index, seen.size());
                                       ++seen[index];
                                       handed[index] = bundle;
                                     });
  ASSERT_TRUE(replayed.has_value());
  EXPECT_TRUE(*replayed == chain.state());
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    EXPECT_EQ(seen[i], 1) << i;
    ASSERT_TRUE(handed[i].has_value()) << i;
    EXPECT_EQ(encode_wire_bundle(*handed[i]), transactions[i]->bundle) << i;
  }

  // The proofs of a block and of a replay are checked in batches: a refused
  // proof, wherever it sits, is reported as the one-by-one checks report it
  // (a check of their own with a cache of its own, which the batches pass over).
  auto spoil = [](Transaction t) {
    t.bundle.proof[64] = t.bundle.proof[64] == '0' ? '1' : '0';
    return t;
  };
  // The chain with `replace` applied to each block's transactions, re-mined from the first changed block on.
  auto rebuilt = [&](const std::function<std::vector<Transaction>(const Block&)>& replace) {
    std::vector<Block> out;
    bool changed = false;
    for (const Block& b : chain.blocks()) {
      std::vector<Transaction> txs = replace(b);
      changed = changed || !transactions_equal(txs, b.transactions);
      out.push_back(changed ? testing::mine_next(out, b.miner, std::move(txs), b.timestamp - out.back().timestamp) : b);
    }
    return out;
  };
  auto one_by_one = [](VerifiedTransactionCache& own) {
    return TransactionCheck([&own](const Transaction& t) { return check_transaction(t, own); });
  };
  const std::vector<std::pair<const char*, std::vector<Transaction>>> spoilt = {
      {"transfer", {spoil(transfer)}}, {"unshield", {spoil(unshield)}}};
  for (const auto& [what, replacement] : spoilt) {
    SCOPED_TRACE(what);
    const Transaction& original = std::string(what) == "transfer" ? transfer : unshield;
    const auto blocks = rebuilt([&](const Block& b) {
      return b.transactions.size() == 1 && b.transactions[0] == original ? replacement : b.transactions;
    });
    VerifiedTransactionCache own;
    const auto expected = replay_chain(blocks, one_by_one(own));
    ASSERT_FALSE(expected.has_value());
    ASSERT_NE(expected.error().message.find("invalid Halo2 proof"), std::string::npos) << expected.error().message;
    const auto got = replay_chain(blocks);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), expected.error());
  }
  // One block holding the transfer and the unshield, either spoilt or
  // neither: the block check answers as the one-by-one checks do.
  std::size_t at = 0;
  while (!(chain.blocks()[at].transactions.size() == 1 && chain.blocks()[at].transactions[0] == transfer)) ++at;
  const std::span<const Block> before(chain.blocks().data(), at);
  const ChainState state_before = must(replay_chain(before));
  for (const auto& pair : std::vector<std::vector<Transaction>>{{spoil(transfer), unshield},
                                                                {transfer, spoil(unshield)},
                                                                {transfer, unshield}}) {
    const Block block = testing::mine_next(before, chain.blocks()[at].miner, pair);
    VerifiedTransactionCache own;
    const auto expected = apply_block(state_before, before, block, one_by_one(own));
    const auto got = apply_block(state_before, before, block);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (!expected) {
      EXPECT_EQ(got.error(), expected.error()) << expected.error().message;
    }
  }
}

}  // namespace
}  // namespace zuv
