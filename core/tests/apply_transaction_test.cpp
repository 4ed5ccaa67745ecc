/*
 * Tests apply_transaction against ChainState values built by funded and snapshotted by observe, so
 * each refusal can be checked to leave the state exactly as it was. Shield transactions debit
 * amount plus fee from a funding account and advance its nonce. Unshields credit an address from
 * the pool, and pool-only transactions change only the pool. The verifier is passed in as a
 * callback, and counting its calls shows which refusals happen before it runs. The last test shows
 * that a failed transaction leaves nothing that changes the outcome of a later one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/consensus/apply_transaction.hpp"
#include "core/tests/consensus_fixture.hpp"

namespace zuv {
namespace {

using testing::accept_all;
using testing::empty_root_hex;
using testing::keypair;
using testing::shield_transaction;
using testing::unshield_transaction;

// What a caller can observe of a state, copied out as plain values.
struct Observed {
  // Accounts in the order for_each visits them, so equality also compares that order.
  std::vector<std::pair<std::string, TransparentAccount>> accounts;
  std::uint64_t pool_value;
  std::uint32_t leaves;
  std::size_t spent;
  bool operator==(const Observed&) const = default;
};

Observed observe(const ChainState& s) {
  // Pool value, tree size and spent-nullifier count are copied first; the callback below then
  // appends the accounts.
  Observed o{{}, s.pool.pool_value, s.pool.tree.size(), s.pool.spent_nullifiers.size()};
  s.accounts.for_each([&](const std::string& k, const TransparentAccount& a) { o.accounts.emplace_back(k, a); });
  return o;
}

ChainState funded(const testing::Keypair& k, std::uint64_t balance) {
  ChainState s;
  // Aborts rather than returning a state without the credit, since every test depends on the
  // starting balance being there.
  if (!credit_account(s, k.address, balance)) std::abort();
  return s;
}

TEST(ApplyTransaction, ShieldFundingRefusals) {
  const auto alice = keypair(1);
  const auto stranger = keypair(2);
  const std::string anchor = empty_root_hex();
  // Starts from a shield that passes the funding checks (nonce 0, 10 plus fee 1 against 100) and
  // swaps only its public key, so each key case fails on the key alone.
  auto with_key = [&](std::string key) {
    auto t = shield_transaction(alice, 0, 10, 1, 1, anchor);
    t.operation.shield()->public_key = std::move(key);
    return t;
  };
  std::string with_g = alice.public_hex;
  // Replaces the sixth hex digit, so the decoder reports position 5.
  with_g[5] = 'g';
  struct Case {
    Transaction tx;
    std::uint64_t balance;
    std::string message;
    const char* why;
  };
  // Every case starts from 100 atoms at nonce 0. The third asks for 100 plus a fee of 1, and the
  // fourth asks for UINT64_MAX plus a fee of 1, which cannot be added in 64 bits.
  const std::vector<Case> cases = {
      {shield_transaction(stranger, 0, 10, 1, 1, anchor), 100, "unknown funding account", "never credited"},
      {shield_transaction(alice, 1, 10, 1, 1, anchor), 100, "funding nonce replay", "nonce ahead of the account"},
      {shield_transaction(alice, 0, 100, 1, 1, anchor), 100, "insufficient mature funds", "one atom short"},
      {shield_transaction(alice, 0, UINT64_MAX, 1, 1, anchor), 100, "funding overflow", "fee + amount overflows"},
      {with_key(alice.public_hex.substr(1)), 100, "Odd number of digits", "63 digits"},
      {with_key(alice.public_hex.substr(2)), 100, "public key size", "62 digits"},
      {with_key(alice.public_hex + "00"), 100, "public key size", "66 digits"},
      {with_key(with_g), 100, "Invalid character 'g' at position 5", "a non-hex letter"},
      {with_key("02" + std::string(62, '0')), 100, "signature error", "not a curve point"},
  };
  for (const auto& c : cases) {
    ChainState state = funded(alice, c.balance);
    const Observed before = observe(state);
    int checks = 0;
    // The callback counts verifier calls and would accept, so any refusal here comes from
    // apply_transaction's own checks.
    const auto r = apply_transaction(state, c.tx, [&](const Transaction&) -> Result<void> {
      ++checks;
      return {};
    });
    ASSERT_FALSE(r.has_value()) << c.why;
    EXPECT_EQ(r.error().message, c.message) << c.why;
    // The whole observable state must match the snapshot, so no partial debit or nonce change
    // survives a refusal.
    EXPECT_EQ(observe(state), before) << c.why;
    EXPECT_EQ(checks, 0) << c.why << ": the transparent step comes first";
  }
}

TEST(ApplyTransaction, ShieldDebitsAndAdvancesTheNonce) {
  const auto alice = keypair(1);
  const std::string anchor = empty_root_hex();
  ChainState state = funded(alice, 100);
  // amount + fee equal to the balance leaves 0.
  ASSERT_TRUE(apply_transaction(state, shield_transaction(alice, 0, 60, 2, 1, anchor), accept_all).has_value());
  // 100 minus amount 60 minus fee 2 gives 38; the pool receives only the 60.
  EXPECT_EQ(state.accounts.find(alice.address)->balance, 38u);
  EXPECT_EQ(state.accounts.find(alice.address)->nonce, 1u);
  EXPECT_EQ(state.pool.pool_value, 60u);

  // Nonce 0 is already used, so offering it again is refused as a replay.
  const auto replay = apply_transaction(state, shield_transaction(alice, 0, 1, 1, 2, anchor), accept_all);
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error().message, "funding nonce replay");

  // 38 minus 37 minus fee 1 empties the account, and the pool grows from 60 to 97.
  ASSERT_TRUE(apply_transaction(state, shield_transaction(alice, 1, 37, 1, 3, anchor), accept_all).has_value());
  EXPECT_EQ(state.accounts.find(alice.address)->balance, 0u);
  EXPECT_EQ(state.accounts.find(alice.address)->nonce, 2u);
  EXPECT_EQ(state.pool.pool_value, 97u);

  // A key in capital letters names the same account; the strict check is the verifier's.
  auto upper = shield_transaction(alice, 2, 0, 0, 4, anchor);
  for (auto& c : upper.operation.shield()->public_key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto refused = apply_transaction(state, upper, [](const Transaction& t) -> Result<void> {
    if (t.operation.shield()->public_key.find_first_of("ABCDEF") != std::string::npos) return fail("noncanonical hex");
    return {};
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "noncanonical hex");
  // The nonce stays at 2, so a verifier refusal after the account step does not advance the nonce.
  EXPECT_EQ(state.accounts.find(alice.address)->nonce, 2u);
}

TEST(ApplyTransaction, UnshieldCreditsAndPrivateTouchesNoAccount) {
  const auto alice = keypair(1), bob = keypair(2);
  const std::string anchor = empty_root_hex();
  ChainState state = funded(alice, 100);
  ASSERT_TRUE(apply_transaction(state, shield_transaction(alice, 0, 90, 1, 1, anchor), accept_all).has_value());

  // Unshielding 30 with fee 2 takes 32 from the pool, 90 down to 58, and creates bob's account at
  // nonce 0 holding the 30.
  ASSERT_TRUE(apply_transaction(state, unshield_transaction(bob.address, 30, 2, 2, anchor), accept_all).has_value());
  ASSERT_NE(state.accounts.find(bob.address), nullptr);
  EXPECT_EQ(state.accounts.find(bob.address)->balance, 30u);
  EXPECT_EQ(state.accounts.find(bob.address)->nonce, 0u);
  EXPECT_EQ(state.pool.pool_value, 58u);

  const Observed before = observe(state);
  // A pool-only transaction: the pool value drops by 3, from 58 to 55, while the account list
  // stays identical.
  ASSERT_TRUE(apply_transaction(state, testing::pool_transaction(anchor, testing::nullifiers(3, 2),
                                                                 testing::commitments(3, 2), 3, 3),
                                accept_all)
                  .has_value());
  const Observed after = observe(state);
  EXPECT_EQ(after.accounts, before.accounts);
  EXPECT_EQ(after.pool_value, 55u);

  // A credit above the cap is refused before the verifier runs.
  ChainState rich;
  ASSERT_TRUE(credit_account(rich, bob.address, MAX_SUPPLY_ATOMS).has_value());
  // The pool can cover 1 plus fee 1, so the only reason left to refuse is the credit pushing bob
  // past MAX_SUPPLY_ATOMS.
  rich.pool.pool_value = 10;
  int checks = 0;
  const auto capped = apply_transaction(rich, unshield_transaction(bob.address, 1, 1, 4, anchor),
                                        [&](const Transaction&) -> Result<void> {
                                          ++checks;
                                          return {};
                                        });
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error().message, "account exceeds cap");
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(rich.accounts.find(bob.address)->balance, MAX_SUPPLY_ATOMS);
}

TEST(ApplyTransaction, AFailureIsAsIfNeverOffered) {
  const auto alice = keypair(1), bob = keypair(2);
  const std::string anchor = empty_root_hex();
  ChainState a = funded(alice, 100);
  // b is a copy taken before either failure and serves as the reference that a must still equal.
  ChainState b = a;
  // Fails at the pool, after the funding debit and the recipient credit were made on the copy.
  auto failing = shield_transaction(alice, 0, 50, 1, 1, anchor);
  // This anchor is not a known tree root.
  failing.bundle.effects.anchor = testing::small_node_hex(77);
  const auto r = apply_transaction(a, failing, accept_all);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "unknown/expired anchor");
  auto failing_unshield = unshield_transaction(bob.address, 5, 1, 2, anchor);  // pool holds nothing
  ASSERT_FALSE(apply_transaction(a, failing_unshield, accept_all).has_value());
  // The failed unshield does not leave bob behind as an empty account.
  EXPECT_EQ(a.accounts.find(bob.address), nullptr);

  const auto next = shield_transaction(alice, 0, 50, 1, 3, anchor);
  ASSERT_TRUE(apply_transaction(a, next, accept_all).has_value());
  ASSERT_TRUE(apply_transaction(b, next, accept_all).has_value());
  // Both states take the same nonce-0 shield, which only works on a because alice is still at
  // nonce 0. Whole-state equality also covers fields that observe does not copy.
  EXPECT_EQ(a, b);
  EXPECT_EQ(observe(a), observe(b));
}

}  // namespace
}  // namespace zuv
