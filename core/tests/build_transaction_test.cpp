/*
 * Tests build_transaction, which turns an operation, fee, spending key, note commitment tree,
 * notes to spend and outputs into a Transaction or an error message. Refused plans are matched by
 * message, which also pins the order of the checks. Transactions built by the shared shielded
 * fixture are checked for salt form, value balance, action count, a passing check_transaction and,
 * when funded, a valid transparent signature. Two builds from equal inputs must differ, and eight
 * outputs must give eight actions that the recipient's viewing key finds.
 */
#include "core/consensus/build_transaction.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "core/consensus/bundle_wire.hpp"
#include "core/consensus/check_transaction.hpp"
#include "core/consensus/consensus_constants.hpp"
#include "core/consensus/transaction_id.hpp"
#include "core/encoding/hex_fields.hpp"
#include "core/tests/shielded_fixture.hpp"

namespace zuv {
namespace {

using testing::external_address;
using testing::shielded_fixture;

// True for a string of only digits and a to f, including the empty string; capital letters fail.
bool lowercase_hex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(BuildTransaction, RefusesBadPlans) {
  const auto& f = shielded_fixture();
  const ShieldedOutput to_bob{external_address(f.bob), 100};
  PositionedNote wrong_leaf = f.alice_note;
  // Any position other than the note's own: 1 when the note sits at 0, otherwise 0.
  wrong_leaf.position = f.alice_note.position == 0 ? 1 : 0;
  PositionedNote past_end = f.alice_note;
  // The leaf count is one past the last leaf, the first position that holds no note.
  past_end.position = f.tree.size();
  struct Case {
    const char* why;
    const orchard::SpendingKey& key;
    const NoteCommitmentTree& tree;
    std::vector<PositionedNote> spends;
    std::vector<ShieldedOutput> outputs;
    std::string error;
  };
  const NoteCommitmentTree empty;
  const Case cases[] = {
      // An empty tree would give "unknown note position" if it were read first.
      {"nine spends", f.alice, empty, std::vector<PositionedNote>(9, f.alice_note), {to_bob}, "too many notes"},
      {"nine outputs", f.alice, f.tree, {}, std::vector<ShieldedOutput>(9, to_bob), "too many notes"},
      {"position at the leaf count", f.alice, f.tree, {past_end}, {to_bob}, "unknown note position"},
      {"output above the cap", f.alice, f.tree, {}, {{external_address(f.bob), MAX_SUPPLY_ATOMS + 1}},
       "output exceeds cap"},
      {"nothing to spend or send", f.alice, f.tree, {}, {}, "empty bundle"},
      {"another key's note", f.bob, f.tree, {f.alice_note}, {to_bob},
       "FullViewingKey does not correspond to the given note"},
      {"position of another leaf", f.alice, f.tree, {wrong_leaf}, {to_bob}, "All anchors must be equal."},
  };
  for (const Case& c : cases) {
    // Every plan uses a private operation and the fixture's fee, so only the key, tree, spends and
    // outputs vary.
    const auto built = build_transaction(PrivateOperation{}, testing::kFee, c.key, c.tree, c.spends, c.outputs);
    // ASSERT stops the case before error() is read from a built transaction.
    ASSERT_FALSE(built.has_value()) << c.why;
    EXPECT_EQ(built.error().message, c.error) << c.why;
  }
}

TEST(BuildTransaction, FinalCheckRefusesAPlanThatDoesNotAddUp) {
  const auto& f = shielded_fixture();
  // An output of exactly the cap passes the output step; the private
  // operation's value balance does not match it.
  const std::vector<ShieldedOutput> outputs{{external_address(f.bob), MAX_SUPPLY_ATOMS}};
  // With no spends, nothing funds the output; the count and cap steps pass, so only the final
  // value check catches it.
  const auto built = build_transaction(PrivateOperation{}, testing::kFee, f.alice, f.tree, {}, outputs);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message, "pool value balance mismatch");
}

TEST(BuildTransaction, BuiltTransactionsAreCompleteAndChecked) {
  const auto& f = shielded_fixture();
  struct Case {
    const char* why;
    const Transaction& t;
    std::size_t actions;
    std::int64_t value_balance;
    bool funded;
  };
  // In these rows a shield's balance is minus the shielded amount, a private transfer's equals the
  // fee, and an unshield's is the fee plus the unshielded amount.
  const Case cases[] = {
      {"shield, no spends", f.shield, 2, -static_cast<std::int64_t>(testing::kShielded), true},
      {"transfer, one spend two outputs", f.private_transfer, 2, static_cast<std::int64_t>(testing::kFee), false},
      {"unshield", f.unshield, 2, static_cast<std::int64_t>(testing::kFee + testing::kUnshielded), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.network, "zuv-shielded-devnet-2") << c.why;
    EXPECT_EQ(c.t.fee, testing::kFee) << c.why;
    // 64 lowercase hex digits, a 32-byte salt.
    EXPECT_EQ(c.t.salt.size(), 64u) << c.why;
    EXPECT_TRUE(lowercase_hex(c.t.salt)) << c.why;
    EXPECT_EQ(c.t.bundle.effects.value_balance, c.value_balance) << c.why;
    const auto bundle = decode_bundle(c.t.bundle);
    ASSERT_TRUE(bundle.has_value()) << c.why;
    EXPECT_EQ(bundle->actions().size(), c.actions) << c.why;
    // A fresh cache for each case, so each check starts with nothing recorded as verified.
    VerifiedTransactionCache fresh;
    EXPECT_TRUE(check_transaction(c.t, fresh).has_value()) << c.why;
    if (c.funded) {
      // Only the funded shield carries a transparent signature: 128 hex digits decode to a 64-byte
      // Ed25519 signature. libsodium checks it against the funder's public key over the
      // typed_effects digest and returns 0 when it verifies.
      ASSERT_EQ(c.t.transparent_signature.size(), 128u) << c.why;
      const auto sig = decode_hex_64(c.t.transparent_signature).value();
      const auto digest = typed_effects(c.t);
      EXPECT_EQ(crypto_sign_verify_detached(sig.data(), digest.data(), digest.size(), f.funder.public_key.data()), 0)
          << c.why;
    } else {
      EXPECT_TRUE(c.t.transparent_signature.empty()) << c.why;
    }
  }
}

TEST(BuildTransaction, SameInputsGiveAnotherTransaction) {
  const auto& f = shielded_fixture();
  const std::vector<ShieldedOutput> outputs{{external_address(f.alice), testing::kShielded},
                                            {external_address(f.alice, 2), 0}};
  // A repeat shield with the same operation, fee, key, empty tree and outputs (one of value 0 to a
  // second address of alice); salt, bundle and id must still differ.
  const auto again = build_transaction(ShieldOperation{f.funder.public_hex, 0, testing::kShielded}, testing::kFee,
                                       f.alice, NoteCommitmentTree{}, {}, outputs, &f.funder_key);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_NE(again->salt, f.shield.salt);
  EXPECT_NE(again->bundle, f.shield.bundle);
  EXPECT_NE(transaction_id(*again), transaction_id(f.shield));
}

TEST(BuildTransaction, EightOutputsGiveEightActions) {
  const auto& f = shielded_fixture();
  std::vector<ShieldedOutput> outputs;
  for (std::uint32_t i = 0; i < 8; ++i) outputs.push_back({external_address(f.bob, i), 100 + i});
  // 828 is the sum of the outputs 100 to 107: 8 × 100 plus 0 + 1 + ... + 7 = 28.
  const std::uint64_t amount = 8 * 100 + 28;
  const auto built = build_transaction(ShieldOperation{f.funder.public_hex, 0, amount}, testing::kFee, f.alice,
                                       NoteCommitmentTree{}, {}, outputs, &f.funder_key);
  ASSERT_TRUE(built.has_value()) << built.error().message;
  EXPECT_EQ(built->bundle.effects.actions.size(), 8u);
  // Two hex digits per proof byte: 2720 + 2272 × 8 = 20896 bytes, 41792 digits.
  EXPECT_EQ(built->bundle.proof.size(), 2 * (2720 + 2272 * 8u));
  // Scanning from position 0 with bob's full viewing key finds one note per output, all eight.
  const auto found = scan_bundle(built->bundle, orchard::FullViewingKey::from_spending_key(f.bob), 0).value();
  EXPECT_EQ(found.size(), 8u);
}

}  // namespace
}  // namespace zuv
