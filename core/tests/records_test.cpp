/*
 * Checks that copying a Block copies every nested record, and that Block equality notices a change
 * to any single field, including reordering and letter case. It also checks that an Operation
 * reports a tag and accessors matching the alternative it holds, and returns null for the other
 * alternatives.
 */
#include "core/records/records.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/consensus/genesis.hpp"

namespace zuv {
namespace {

// Two actions and two spend signatures with distinct strings, so that swapping them yields a
// different record. The Unshield amount of 10 gives the "operation field" case a value to move
// off.
Transaction two_action_transaction() {
  Transaction t;
  t.network = "zuv-shielded-devnet-2";
  t.operation = Operation::Unshield{"addr", 10};
  t.fee = 1;
  t.salt = "aa";
  t.bundle.effects.anchor = "bb";
  t.bundle.effects.value_balance = 11;
  t.bundle.effects.actions = {{"n1", "r1", "c1", "e1", "x1", "o1", "v1"}, {"n2", "r2", "c2", "e2", "x2", "o2", "v2"}};
  t.bundle.proof = "pf";
  t.bundle.binding_signature = "bs";
  t.bundle.spend_signatures = {"s1", "s2"};
  return t;
}

TEST(Records, CopiesAreDeepAndEqualityCoversEveryField) {
  Block base = genesis_block();
  base.transactions.push_back(two_action_transaction());

  Block copy = base;
  EXPECT_EQ(copy, base);
  // Changing the copy's first nullifier must leave the base at "n1"; if the vectors were shared,
  // the base would read "changed".
  copy.transactions[0].bundle.effects.actions[0].nullifier = "changed";
  EXPECT_EQ(base.transactions[0].bundle.effects.actions[0].nullifier, "n1") << "copy shared its actions";

  // Each change alone makes the records differ.
  const std::vector<std::pair<const char*, std::function<void(Block&)>>> changes = {
      {"version", [](Block& b) { b.version = 3; }},
      {"nonce", [](Block& b) { b.nonce = 1; }},
      {"miner", [](Block& b) { b.miner = "m"; }},
      {"transaction removed", [](Block& b) { b.transactions.clear(); }},
      {"operation variant", [](Block& b) { b.transactions[0].operation = Operation::Private{}; }},
      {"operation field", [](Block& b) { b.transactions[0].operation.unshield()->amount = 9; }},
      {"value balance sign", [](Block& b) { b.transactions[0].bundle.effects.value_balance = -11; }},
      {"actions reordered",
       [](Block& b) { std::swap(b.transactions[0].bundle.effects.actions[0], b.transactions[0].bundle.effects.actions[1]); }},
      {"spend signatures reordered",
       [](Block& b) { std::swap(b.transactions[0].bundle.spend_signatures[0], b.transactions[0].bundle.spend_signatures[1]); }},
      {"hex case", [](Block& b) { b.transactions[0].salt = "AA"; }},
      {"transparent signature", [](Block& b) { b.transactions[0].transparent_signature = "x"; }},
  };
  // Each lambda runs on a fresh copy of the base, so exactly one field differs per case, and
  // `what` names the case that compared equal.
  for (const auto& [what, change] : changes) {
    Block changed = base;
    change(changed);
    EXPECT_NE(changed, base) << what;
  }
}

TEST(Records, OperationTagsFollowTheVariant) {
  const Operation shield = Operation::Shield{"pk", 1, 2};
  const Operation priv = Operation::Private{};
  const Operation unshield = Operation::Unshield{"r", 3};
  EXPECT_EQ(shield.type(), "shield");
  EXPECT_EQ(priv.type(), "private");
  EXPECT_EQ(unshield.type(), "unshield");
  ASSERT_NE(shield.shield(), nullptr);
  EXPECT_EQ(shield.shield()->amount, 2u);
  EXPECT_EQ(shield.unshield(), nullptr);
  EXPECT_EQ(unshield.unshield()->recipient, "r");
  EXPECT_TRUE(priv.is_private());
  // Both payloads are default-constructed, so this inequality can only come from the alternative
  // held, not from field values.
  EXPECT_NE(Operation(Operation::Shield{}), Operation(Operation::Unshield{}));
}

}  // namespace
}  // namespace zuv
