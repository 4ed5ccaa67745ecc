// Scanning, balance, history and the three payments on one real chain:
// wallet A mines, shields three notes (3, 4 and 10 atoms), pays B privately
// and unshields the rest to B's transparent account. Bundles are real
// (built, proven and checked); blocks are mined at difficulty 1.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/hex.hpp"
#include "common/sanitizers.hpp"
#include "core/consensus/build_transaction.hpp"
#include "core/consensus/bundle_wire.hpp"
#include "core/consensus/chain.hpp"
#include "core/consensus/consensus_constants.hpp"
#include "core/consensus/transaction_id.hpp"
#include "core/encoding/shielded_address.hpp"
#include "core/encoding/transparent_address.hpp"
#include "core/tests/consensus_fixture.hpp"
#include "wallet/account.hpp"
#include "wallet/scanning.hpp"
#include "wallet/spending.hpp"

namespace zuv::wallet {
namespace {

// The reward per mined block. The balance checks multiply it by block counts; for example, four
// matured blocks give 4 * kSubsidy.
constexpr std::uint64_t kSubsidy = 998'174'766;

// Keys derived from one mnemonic: the root wallet keys, the spending key at index 0 with its full
// viewing key, and A's or B's two encoded addresses for paying and scanning.
struct Wallet {
  WalletKeys keys;
  orchard::SpendingKey sk;
  orchard::FullViewingKey fvk;
  std::string transparent;  // v2
  std::string shielded;     // external address 0

  // Any derivation failure aborts the test binary. A Wallet has no empty state to return, and it
  // is built inside Chain's member initialisers, where a gtest assertion cannot return early.
  static Wallet from_words(const std::string& words) {
    auto keys = wallet_from_words(words);
    if (!keys) std::abort();
    auto sk = derive_spending_key(keys->secret.span(), 0);
    if (!sk) std::abort();
    return Wallet{*keys, *sk, orchard::FullViewingKey::from_spending_key(*sk),
                  transparent_address_v2(keys->public_key), shielded_address_at(*sk, 0)};
  }
};

// Records the replay error as a test failure, then aborts. Callers use the result at once and have
// no way to bail out. The moved value avoids copying the whole replayed chain.
FetchedChain replayed(const std::vector<Block>& blocks) {
  auto fetched = replay_fetched(blocks);
  if (!fetched) {
    ADD_FAILURE() << fetched.error().message;
    std::abort();
  }
  return std::move(*fetched);
}

// The chain grows through the suite's steps; each step keeps a copy.
class Payments : public ::testing::Test {
 protected:
  // Built once per suite. Each block vector is the previous one plus one step, so a test replays
  // exactly the prefix it needs. The two planned transactions are kept so their bundles can be
  // scanned directly.
  struct Chain {
    Wallet a = Wallet::from_words(
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
    Wallet b = Wallet::from_words("zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong");
    std::vector<Block> mined;          // genesis + 11 blocks mined by A
    std::vector<Block> shielded;       // + three shields of 3, 4, 10
    std::vector<Block> paid;           // + A pays B 5 privately (fee 1)
    std::vector<Block> unshielded;     // + A unshields 10 to B (fee 1)
    Transaction pay_b;
    Transaction to_b_transparent;
  };
  // Steps run in order because each plan replays the blocks mined so far; note positions, shield
  // nonces and change all depend on the earlier steps. A failed ASSERT here returns early, the
  // unique_ptr frees the partial chain, and chain_ stays null.
  static void SetUpTestSuite() {
    auto c = std::make_unique<Chain>();
    c->mined.push_back(genesis_block());
    // Mines 11 blocks whose rewards go to A's transparent address. This reaches height 11, where
    // only block 1's reward has matured, which is the state ShieldRefusalsAndTheMatureBalanceEdge
    // relies on.
    for (int i = 0; i < 11; ++i) c->mined.push_back(testing::mine_next(c->mined, c->a.transparent));
    c->shielded = c->mined;
    // Each shield replays the chain including the previous shields, so the shield nonces advance;
    // after three shields the next nonce is 3. Each shield pays a fee of 1, so A's transparent
    // side loses 4, 5 and 11 atoms.
    for (std::uint64_t amount : {3u, 4u, 10u}) {
      auto tx = shield_mined_funds(replayed(c->shielded), c->a.keys, c->a.sk, c->a.shielded, amount, 1);
      ASSERT_TRUE(tx) << tx.error().message;
      c->shielded.push_back(testing::mine_next(c->shielded, c->a.transparent, {*tx}));
    }
    // A private payment, since the last argument is false. Selection takes notes 3 and 4 (7 ≥ 5 +
    // fee 1) and returns change 1 to A.
    auto pay = plan_shielded_spend(replayed(c->shielded), c->a.sk, c->b.shielded, 5, 1, false);
    ASSERT_TRUE(pay) << pay.error().message;
    c->pay_b = *pay;
    c->paid = c->shielded;
    c->paid.push_back(testing::mine_next(c->paid, c->a.transparent, {*pay}));
    // Here true plans an unshield to a transparent address. After the payment A holds notes 10 and
    // 1, and 10 plus fee 1 uses both exactly, leaving no change.
    auto out = plan_shielded_spend(replayed(c->paid), c->a.sk, c->b.transparent, 10, 1, true);
    ASSERT_TRUE(out) << out.error().message;
    c->to_b_transparent = *out;
    c->unshielded = c->paid;
    c->unshielded.push_back(testing::mine_next(c->unshielded, c->a.transparent, {*out}));
    // chain_ is set only after every step succeeded. SetUp relies on this to tell a failed set-up
    // apart.
    chain_ = c.release();
  }
  static void TearDownTestSuite() {
    delete chain_;
    chain_ = nullptr;
  }
  // If SetUpTestSuite bailed out, every test fails here instead of dereferencing null.
  void SetUp() override { ASSERT_NE(chain_, nullptr) << "chain set-up failed"; }
  static Chain* chain_;
};
Payments::Chain* Payments::chain_ = nullptr;

// Keeps the notes' order, so comparisons also check the order in which the scan found them.
std::vector<std::uint64_t> values(const std::vector<FoundNote>& notes) {
  std::vector<std::uint64_t> v;
  for (const auto& n : notes) v.push_back(n.note.value);
  return v;
}

// A genesis-only replay gives height 0 and zeros throughout. The exact JSON pins both the field
// names and their order.
TEST_F(Payments, GenesisOnlyChainIsEmpty) {
  const auto chain = replayed({genesis_block()});
  const auto balance = wallet_balance(chain, chain_->a.fvk, chain_->a.transparent);
  ASSERT_TRUE(balance) << balance.error().message;
  EXPECT_EQ(balance->to_json_value().dump(),
            R"({"computed":"locally; no viewing key sent to node","height":0,"immature_reward_atoms":0,)"
            R"("network":"zuv-shielded-devnet-2","shielded_atoms":0,"transparent_atoms":0,"unspent_notes":0})");
  const auto history = wallet_history(chain, chain_->a.fvk);
  ASSERT_TRUE(history);
  EXPECT_EQ(history_to_json_value(*history).dump(), "[]");
}

TEST_F(Payments, ShieldedNotesAndBalances) {
  // Height 14 comes from the 11 mined blocks plus one block for each of the three shields on top
  // of genesis at 0.
  const auto chain = replayed(chain_->shielded);  // height 14
  const auto notes = collect_unspent_notes(chain, chain_->a.fvk);
  ASSERT_TRUE(notes) << notes.error().message;
  EXPECT_EQ(values(*notes), (std::vector<std::uint64_t>{3, 4, 10}));

  const auto a = wallet_balance(chain, chain_->a.fvk, chain_->a.transparent);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->height, 14u);
  // 3 + 4 + 10 = 17 atoms across three unspent notes.
  EXPECT_EQ(a->shielded_atoms, 17u);
  EXPECT_EQ(a->unspent_notes, 3u);
  // Rewards of blocks 1-4 matured by height 14, less what was shielded with fees.
  EXPECT_EQ(a->transparent_atoms, 4 * kSubsidy - (3 + 1) - (4 + 1) - (10 + 1));
  // Blocks 5-14 still pending; blocks 12-14 also carry one fee each.
  EXPECT_EQ(a->immature_reward_atoms, 10 * kSubsidy + 3);

  // Watch-only (no address): transparent figures are zero.
  const auto watch = wallet_balance(chain, chain_->a.fvk, std::nullopt);
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->shielded_atoms, 17u);
  EXPECT_EQ(watch->transparent_atoms, 0u);
  EXPECT_EQ(watch->immature_reward_atoms, 0u);
  // B never mined and received nothing yet. All four fields are unsigned, so the sum is zero only
  // if each one is zero.
  const auto b = wallet_balance(chain, chain_->b.fvk, chain_->b.transparent);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->shielded_atoms + b->transparent_atoms + b->immature_reward_atoms + b->unspent_notes, 0u);
}

// Notes are taken in scan order until the running sum reaches the target. Total 6 takes 3 (sum 3 <
// 6), then 4 (sum 7 ≥ 6). Total 9 needs 3 + 4 + 10. Total 18 exceeds the 17 held.
TEST_F(Payments, SelectionTakesNotesInScanOrderUntilTheTotal) {
  const auto notes = collect_unspent_notes(replayed(chain_->shielded), chain_->a.fvk);
  ASSERT_TRUE(notes);
  struct Case {
    std::uint64_t total;
    std::vector<std::uint64_t> chosen;
  };
  const Case cases[] = {{1, {3}}, {3, {3}}, {6, {3, 4}}, {7, {3, 4}}, {9, {3, 4, 10}}, {17, {3, 4, 10}}};
  for (const auto& c : cases) {
    const auto chosen = select_notes(*notes, c.total);
    ASSERT_TRUE(chosen) << c.total;
    EXPECT_EQ(values(*chosen), c.chosen) << c.total;
  }
  EXPECT_EQ(select_notes(*notes, 18).error().message, "insufficient shielded funds");
}

TEST_F(Payments, PrivatePaymentSendsChangeToTheInternalAddress) {
  // 5 + fee 1 from notes 3 and 4: the recipient finds 5, the sender finds change 1.
  const Transaction& tx = chain_->pay_b;
  EXPECT_TRUE(tx.operation.is_private());
  const std::uint32_t first = 3 * 2;  // three shields of two actions each before it
  const auto to_b = scan_bundle(tx.bundle, chain_->b.fvk, first);
  const auto to_a = scan_bundle(tx.bundle, chain_->a.fvk, first);
  ASSERT_TRUE(to_b && to_a);
  EXPECT_EQ(values(*to_b), (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(values(*to_a), (std::vector<std::uint64_t>{1}));
  // The change goes to the internal-scope address at diversifier 0, not to the external address 0
  // held in Wallet::shielded.
  const auto internal = chain_->a.fvk.address_at(orchard::diversifier_index_from_u32(0), orchard::Scope::Internal);
  EXPECT_EQ(to_a->front().note.recipient, internal);

  const auto chain = replayed(chain_->paid);
  // Notes 3 and 4 are spent. A keeps 10 from the last shield, followed in scan order by the change
  // 1 from the payment.
  EXPECT_EQ(values(*collect_unspent_notes(chain, chain_->a.fvk)), (std::vector<std::uint64_t>{10, 1}));
  EXPECT_EQ(values(*collect_unspent_notes(chain, chain_->b.fvk)), (std::vector<std::uint64_t>{5}));
}

// Heights 12 to 14 are the shields, 15 is the payment and 16 is the unshield.
TEST_F(Payments, HistoryListsReceivedSpentAndFees) {
  const auto chain = replayed(chain_->unshielded);  // height 16
  const auto a = wallet_history(chain, chain_->a.fvk);
  const auto b = wallet_history(chain, chain_->b.fvk);
  ASSERT_TRUE(a && b);
  // The tip is height 16, so confirmations are 17 - height and the tip has 1. Each entry's
  // transaction sits at index 0 of its block, and every fee is 1.
  auto entry = [&](std::uint64_t height, std::uint64_t received, std::uint64_t spent) {
    const Transaction& tx = chain.blocks[height].transactions.at(0);
    return HistoryEntry{transaction_id(tx), height, 17 - height, received, spent, 1};
  };
  // At 15, A spent 3 + 4 = 7 and got change 1. At 16, A spent 10 + 1 = 11 and received nothing
  // shielded.
  const std::vector<HistoryEntry> want_a = {entry(12, 3, 0), entry(13, 4, 0), entry(14, 10, 0), entry(15, 1, 7),
                                            entry(16, 0, 11)};
  EXPECT_EQ(*a, want_a);
  EXPECT_EQ(*b, (std::vector<HistoryEntry>{entry(15, 5, 0)}));
  EXPECT_EQ(a->back().confirmations, 1u);
  EXPECT_EQ(history_to_json_value(*b).dump(),
            R"([{"confirmations":2,"fee_atoms":1,"height":15,"id":")" + b->front().id +
                R"(","received_atoms":5,"spent_atoms":0}])");
}

// The scan takes the actions the replay decoded; without them it decodes
// each bundle itself. Both ways give the same notes and history, for both
// wallets, and the decoded actions are those of the transactions' bundles.
TEST_F(Payments, DecodedActionsScanAsTheBundlesThemselves) {
  const auto fetched = replayed(chain_->unshielded);
  std::size_t transactions = 0;
  for (const Block& b : fetched.blocks) {
    for (const Transaction& t : b.transactions) {
      // decoded_actions has one entry per transaction, ordered by block and then by position
      // within the block. The running index is checked against its size before indexing.
      ASSERT_LT(transactions, fetched.decoded_actions.size());
      EXPECT_EQ(fetched.decoded_actions[transactions], decode_bundle(t.bundle)->actions()) << transactions;
      ++transactions;
    }
  }
  // Together with the per-transaction check above, this proves there are no extra entries.
  EXPECT_EQ(fetched.decoded_actions.size(), transactions);
  // The empty third member removes the pre-decoded actions, so the scans below must decode each
  // bundle themselves.
  const FetchedChain plain{fetched.blocks, fetched.state, {}};
  for (const auto* w : {&chain_->a, &chain_->b}) {
    const auto with = collect_unspent_notes(fetched, w->fvk), without = collect_unspent_notes(plain, w->fvk);
    ASSERT_TRUE(with && without);
    EXPECT_EQ(*with, *without);
    EXPECT_EQ(*wallet_history(fetched, w->fvk), *wallet_history(plain, w->fvk));
  }
}

TEST_F(Payments, UnshieldWithExactNotesHasNoShieldedOutput) {
  const Transaction& tx = chain_->to_b_transparent;
  ASSERT_TRUE(tx.operation.is_unshield());
  EXPECT_EQ(tx.operation.unshield()->recipient, chain_->b.transparent);
  EXPECT_EQ(tx.operation.unshield()->amount, 10u);
  // The unshield comes right after the payment in the tree, so its first action follows the six
  // shield actions and every action of pay_b.
  const std::uint32_t first = 3 * 2 + static_cast<std::uint32_t>(chain_->pay_b.bundle.effects.actions.size());
  // Neither wallet finds a note: A's notes cover 10 + fee 1 exactly, so there is no change, and B
  // is paid transparently.
  EXPECT_TRUE(scan_bundle(tx.bundle, chain_->a.fvk, first)->empty());
  EXPECT_TRUE(scan_bundle(tx.bundle, chain_->b.fvk, first)->empty());

  const auto chain = replayed(chain_->unshielded);
  const auto a = wallet_balance(chain, chain_->a.fvk, chain_->a.transparent);
  const auto b = wallet_balance(chain, chain_->b.fvk, chain_->b.transparent);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->shielded_atoms, 0u);
  EXPECT_EQ(a->unspent_notes, 0u);
  // B keeps the 5 from the private payment, and the unshielded 10 counts as transparent at height
  // 16.
  EXPECT_EQ(b->shielded_atoms, 5u);
  EXPECT_EQ(b->transparent_atoms, 10u);
}

TEST_F(Payments, SpendRefusalsComeInOrder) {
  const auto chain = replayed(chain_->shielded);  // A holds 3, 4, 10
  const Wallet& a = chain_->a;
  struct Case {
    std::uint64_t amount, fee;
    std::string recipient;
    bool unshield;
    std::string message;
  };
  // The cases follow the planner's check order. Recipients that are "not even looked at" show the
  // amount, overflow and funds checks fire before the address is parsed. MAX_SUPPLY_ATOMS +
  // UINT64_MAX overflows, and 17 + fee 1 = 18 exceeds the 17 held. The address messages are taken
  // from the parsers themselves.
  const Case cases[] = {
      {0, 1, "not even looked at", false, "invalid amount"},
      {MAX_SUPPLY_ATOMS + 1, 1, "not even looked at", true, "invalid amount"},
      {MAX_SUPPLY_ATOMS, UINT64_MAX, "not even looked at", false, "amount overflow"},
      {17, 1, "not even looked at", false, "insufficient shielded funds"},
      {5, 1, a.shielded, true, parse_transparent_address_v2(a.shielded).error().message},
      {5, 1, a.transparent, false, parse_shielded_address(a.transparent).error().message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto r = plan_shielded_spend(chain, a.sk, c.recipient, c.amount, c.fee, c.unshield);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST_F(Payments, ShieldRefusalsAndTheMatureBalanceEdge) {
  // Only block 1's reward, kSubsidy, is mature. kSubsidy + fee 1 exceeds it, while kSubsidy - 1 +
  // fee 1 uses it exactly.
  const auto chain = replayed(chain_->mined);  // height 11: block 1's reward matured
  const Wallet& a = chain_->a;
  const Wallet& b = chain_->b;  // never mined
  // B has no mined balance at all, so it is refused before any amount check.
  EXPECT_EQ(shield_mined_funds(chain, b.keys, b.sk, b.shielded, 1, 1).error().message, "no mined funding balance");
  EXPECT_EQ(shield_mined_funds(chain, a.keys, a.sk, a.shielded, UINT64_MAX, 1).error().message, "amount overflow");
  EXPECT_EQ(shield_mined_funds(chain, a.keys, a.sk, a.shielded, kSubsidy, 1).error().message,
            "insufficient mature mining balance");
  EXPECT_EQ(shield_mined_funds(chain, a.keys, a.sk, "zuvshielddev1", kSubsidy - 1, 1).error().message,
            parse_shielded_address("zuvshielddev1").error().message);
  // The recipient is B's address. Shielding to someone else's shielded address is accepted, and
  // with no shield mined yet the nonce is 0.
  const auto all = shield_mined_funds(chain, a.keys, a.sk, b.shielded, kSubsidy - 1, 1);
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_TRUE(all->operation.is_shield());
  EXPECT_EQ(all->operation.shield()->nonce, 0u);
  EXPECT_EQ(all->operation.shield()->amount, kSubsidy - 1);
  // A nonce that has moved on is taken from the chain state.
  const auto later = shield_mined_funds(replayed(chain_->shielded), a.keys, a.sk, a.shielded, 1, 1);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->operation.shield()->nonce, 3u);
}

TEST_F(Payments, MoreThanEightNotesAreTooMany) {
  // It proves 18 actions, about 30 s under the sanitizers; the normal tree runs it.
  if (kSanitizerBuild) GTEST_SKIP() << "proves too much for the sanitizer tree";
  // Nine notes of 1: eight from one shield with eight outputs, then one more.
  const Wallet& a = chain_->a;
  // Starts from the mined chain, so the eight-output shield takes nonce 0 and the later
  // shield_mined_funds call continues after it.
  std::vector<Block> blocks = chain_->mined;
  const auto own = parse_shielded_address(a.shielded);
  ASSERT_TRUE(own);
  const FundingKey funding = a.keys.signing_key();
  const std::vector<ShieldedOutput> eight(8, ShieldedOutput{*own, 1});
  // Built directly because shield_mined_funds yields only one shielded note. The operation shields
  // 8 atoms with nonce 0 and fee 1 into eight outputs of 1 each.
  const auto many = build_transaction(Operation::Shield{to_hex(a.keys.public_key), 0, 8}, 1, a.sk,
                                      replayed(blocks).state.pool.tree, {}, eight, &funding);
  ASSERT_TRUE(many) << many.error().message;
  blocks.push_back(testing::mine_next(blocks, a.transparent, {*many}));
  const auto one = shield_mined_funds(replayed(blocks), a.keys, a.sk, a.shielded, 1, 1);
  ASSERT_TRUE(one) << one.error().message;
  blocks.push_back(testing::mine_next(blocks, a.transparent, {*one}));

  const auto chain = replayed(blocks);
  EXPECT_EQ(wallet_balance(chain, a.fvk, std::nullopt)->unspent_notes, 9u);
  // 8 + fee 1 needs all nine notes; 7 + fee 1 needs eight and builds.
  EXPECT_EQ(plan_shielded_spend(chain, a.sk, chain_->b.shielded, 8, 1, false).error().message, "too many notes");
  EXPECT_TRUE(plan_shielded_spend(chain, a.sk, chain_->b.shielded, 7, 1, false));
}

TEST_F(Payments, ScanAgainstAForeignTreeIsAWitnessMismatch) {
  // Blocks of one chain with the state of another of the same shape: the
  // wallet's notes no longer lead to the tree's root.
  std::vector<Block> other = chain_->mined;
  // Repeating the same three shields gives a tree with the same number of commitments but
  // different contents, so A's notes from chain_->shielded no longer lead to its root.
  for (std::uint64_t amount : {3u, 4u, 10u}) {
    auto tx = shield_mined_funds(replayed(other), chain_->a.keys, chain_->a.sk, chain_->a.shielded, amount, 1);
    ASSERT_TRUE(tx);
    other.push_back(testing::mine_next(other, chain_->a.transparent, {*tx}));
  }
  FetchedChain mixed{chain_->shielded, replayed(other).state, {}};
  EXPECT_EQ(collect_unspent_notes(mixed, chain_->a.fvk).error().message, "wallet witness mismatch");
  EXPECT_EQ(wallet_balance(mixed, chain_->a.fvk, std::nullopt).error().message, "wallet witness mismatch");
  // A state with fewer commitments than the blocks: the position is unknown.
  FetchedChain shorter{chain_->shielded, replayed(chain_->mined).state, {}};
  EXPECT_EQ(collect_unspent_notes(shorter, chain_->a.fvk).error().message, "unknown note position");
}

// The account object reports and plans exactly what the functions beneath
// it do, and routes each payment mode to its own builder.
TEST_F(Payments, AnAccountReportsAndPlansThroughTheFunctionsBeneath) {
  const Wallet& a = chain_->a;
  const Wallet& b = chain_->b;
  const auto account = Account::from_keys(a.keys, 0);
  ASSERT_TRUE(account) << account.error().message;
  EXPECT_EQ(account->address_info(0).to_json_value().dump(),
            R"({"account":0,"address_index":0,"network":"zuv-shielded-devnet-2","shielded_address":")" + a.shielded +
                R"(","transparent_mining_address":")" + a.transparent + R"("})");
  EXPECT_EQ(account->shielded_address(7), shielded_address_at(a.sk, 7));

  const auto chain = replayed(chain_->shielded);
  // Reports are compared with the functions beneath, field by field via JSON and entry by entry
  // for history.
  EXPECT_EQ(account->balance(chain)->to_json_value(),
            wallet_balance(chain, a.fvk, a.transparent)->to_json_value());
  EXPECT_EQ(*account->history(chain), *wallet_history(chain, a.fvk));
  const Account watching = Account::watch_only(a.fvk);
  EXPECT_FALSE(watching.transparent_address().has_value());
  EXPECT_EQ(watching.balance(chain)->to_json_value(), wallet_balance(chain, a.fvk, std::nullopt)->to_json_value());
  EXPECT_EQ(watching.plan(chain, {PaymentMode::private_, b.shielded, 1, 1}).error().message,
            "a watch-only account cannot spend");

  // A shield without a recipient pays the account's own first address.
  const auto shield = account->plan(chain, {PaymentMode::shield, std::nullopt, 2, 1});
  ASSERT_TRUE(shield) << shield.error().message;
  ASSERT_TRUE(shield->operation.is_shield());
  EXPECT_EQ(shield->operation.shield()->amount, 2u);
  // The planned bundles are never mined, so each is scanned on its own with 0 as its first
  // action's index.
  const auto own = scan_bundle(shield->bundle, a.fvk, 0);
  ASSERT_TRUE(own);
  EXPECT_EQ(values(*own), std::vector<std::uint64_t>{2});
  EXPECT_EQ(encode_shielded_address(own->front().note.recipient), a.shielded);

  const auto pay = account->plan(chain, {PaymentMode::private_, b.shielded, 5, 1});
  ASSERT_TRUE(pay) << pay.error().message;
  EXPECT_TRUE(pay->operation.is_private());
  EXPECT_EQ(values(*scan_bundle(pay->bundle, b.fvk, 0)), std::vector<std::uint64_t>{5});

  const auto out = account->plan(chain, {PaymentMode::unshield, b.transparent, 10, 1});
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_TRUE(out->operation.is_unshield());
  EXPECT_EQ(out->operation.unshield()->recipient, b.transparent);
  // An unshield to a shielded address fails with the transparent parser's own message.
  EXPECT_EQ(account->plan(chain, {PaymentMode::unshield, b.shielded, 10, 1}).error().message,
            parse_transparent_address_v2(b.shielded).error().message);
}

}  // namespace
}  // namespace zuv::wallet
