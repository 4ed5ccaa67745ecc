/*
 * Tests check_transaction on the shared fixture's shield, private and unshield transactions,
 * changing one or two fields at a time and matching the exact refusal. It also tests
 * VerifiedTransactionCache. A passing transaction's id is inserted, and a later check of that id
 * counts a hit and skips only signatures and proof. Refusals are never inserted, and a full cache
 * drops its smallest id. verify_proofs_ahead batch-checks the proofs of a run, and passing its
 * answer as check_transaction's third argument must give the same result as a full check.
 */
#include "core/consensus/check_transaction.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>

#include "common/hex.hpp"
#include "core/consensus/bundle_wire.hpp"
#include "core/consensus/consensus_constants.hpp"
#include "core/consensus/transaction_id.hpp"
#include "core/tests/shielded_fixture.hpp"
#include "orchard/tests/batch_faults.hpp"

namespace zuv {
namespace {

using testing::shielded_fixture;

// Signs the transaction's current digest with `k`, as the funder would.
void sign_funding(Transaction& t, const testing::Keypair& k) {
  // Re-signing after a change lets the check get past the funding signature, so a later rule can
  // show its own refusal.
  const auto digest = typed_effects(t);
  std::array<std::uint8_t, 64> sig{};
  // A detached Ed25519 signature of 64 bytes over the digest, stored as hex.
  crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), k.secret_key.data());
  t.transparent_signature = to_hex(sig);
}

// Any digit becomes a different one: '0' turns to '1', and everything else turns to '0'. The text
// stays hex of the same length but its value changes.
void flip_hex_digit(std::string& text, std::size_t at) { text[at] = text[at] == '0' ? '1' : '0'; }

// The transaction with its proof's last scalar moved by delta: the proof
// then fails only its final check (orchard/tests/batch_faults.hpp).
Transaction with_last_scalar_moved(const Transaction& t, const pasta::Fp& delta) {
  Transaction out = t;
  // The action count, taken from the spend signatures, goes with the proof bytes to
  // move_last_scalar.
  auto proof = from_hex_any_case(t.bundle.proof).value();
  orchard::testing::move_last_scalar(proof, t.bundle.spend_signatures.size(), delta);
  out.bundle.proof = to_hex(proof);
  return out;
}

enum class Base { Shield, Private, Unshield };

const Transaction& base_of(Base b) {
  const auto& f = shielded_fixture();
  switch (b) {
    case Base::Shield: return f.shield;
    case Base::Private: return f.private_transfer;
    case Base::Unshield: return f.unshield;
  }
  // Reached only by a value outside the three enumerators.
  std::abort();
}

struct Refusal {
  const char* why;
  Base base;
  std::function<void(Transaction&)> change;
  std::string error;
  // Set when the message carries a detail after error: only its start is compared, and something
  // must follow it.
  bool prefix_only = false;
};

TEST(CheckTransaction, RefusesInCheckOrder) {
  const auto& f = shielded_fixture();
  const testing::Keypair other = testing::keypair(9);
  // Rows with two changes show which check runs first. A capital in the salt wins over a public
  // signature on a private transfer, and a malformed recipient wins over an amount of 0. A fee of
  // exactly MAX_SUPPLY_ATOMS passes the fee check and fails on value balance. Raising fee and
  // value balance together balances them, so the signatures over the old digest fail instead.
  // Cutting two hex digits makes the proof one byte short.
  const Refusal cases[] = {
      {"network recorded in vault files", Base::Private, [](Transaction& t) { t.network = "zuv-devnet-1"; },
       "wrong network/fee"},
      {"fee 0", Base::Private, [](Transaction& t) { t.fee = 0; }, "wrong network/fee"},
      {"fee one over the cap", Base::Private, [](Transaction& t) { t.fee = MAX_SUPPLY_ATOMS + 1; },
       "wrong network/fee"},
      {"fee at the cap passes the first step", Base::Private, [](Transaction& t) { t.fee = MAX_SUPPLY_ATOMS; },
       "pool value balance mismatch"},
      {"salt in capitals, before the operation", Base::Private,
       [](Transaction& t) { t.salt[0] = 'A'; t.transparent_signature = "00"; }, "noncanonical hex"},
      {"private with a public signature", Base::Private, [](Transaction& t) { t.transparent_signature = "00"; },
       "unexpected public signature"},
      {"private value balance fee + 1", Base::Private, [](Transaction& t) { ++t.bundle.effects.value_balance; },
       "pool value balance mismatch"},
      {"private fee changed after signing", Base::Private, [](Transaction& t) { ++t.fee; },
       "pool value balance mismatch"},
      {"private fee and value balance changed", Base::Private,
       [](Transaction& t) { ++t.fee; ++t.bundle.effects.value_balance; }, "Invalid signature."},
      {"unshield of 0", Base::Unshield, [](Transaction& t) { t.operation.unshield()->amount = 0; },
       "invalid withdrawal"},
      {"unshield above the cap", Base::Unshield,
       [](Transaction& t) { t.operation.unshield()->amount = MAX_SUPPLY_ATOMS + 1; }, "invalid withdrawal"},
      {"unshield to a malformed recipient, amount 0 too", Base::Unshield,
       [](Transaction& t) { t.operation.unshield()->recipient = "zuvdev2"; t.operation.unshield()->amount = 0; },
       "invalid v2 transparent address"},
      {"unshield with a public signature", Base::Unshield, [](Transaction& t) { t.transparent_signature = "00"; },
       "invalid withdrawal"},
      {"unshield value balance one short", Base::Unshield, [](Transaction& t) { --t.bundle.effects.value_balance; },
       "pool value balance mismatch"},
      {"shield of 0", Base::Shield, [](Transaction& t) { t.operation.shield()->amount = 0; },
       "invalid shielding amount"},
      {"shield key in capitals", Base::Shield,
       [](Transaction& t) { t.operation.shield()->public_key[0] = 'A'; }, "noncanonical hex"},
      {"shield key no curve point", Base::Shield,
       [](Transaction& t) { t.operation.shield()->public_key = std::string(62, 'f') + "7f"; }, "signature error"},
      {"shield without signature", Base::Shield, [](Transaction& t) { t.transparent_signature.clear(); },
       "noncanonical hex"},
      {"shield signed by another key", Base::Shield, [&](Transaction& t) { sign_funding(t, other); },
       "signature error"},
      {"shield fee changed after signing", Base::Shield, [](Transaction& t) { ++t.fee; }, "signature error"},
      {"shield value balance not minus the amount, signed", Base::Shield,
       [&](Transaction& t) { ++t.bundle.effects.value_balance; sign_funding(t, f.funder); },
       "pool value balance mismatch"},
      {"one action", Base::Private,
       [](Transaction& t) { t.bundle.effects.actions.pop_back(); t.bundle.spend_signatures.pop_back(); },
       "invalid action/signature count"},
      {"proof one byte short", Base::Private, [](Transaction& t) { t.bundle.proof.resize(t.bundle.proof.size() - 2); },
       "noncanonical proof size/hex"},
      {"rk the identity", Base::Private, [](Transaction& t) { t.bundle.effects.actions[0].rk = std::string(64, '0'); },
       "an Orchard action with identity `rk` is not valid"},
      {"epk the identity", Base::Private,
       [](Transaction& t) { t.bundle.effects.actions[1].epk = std::string(64, '0'); },
       "an Orchard action's `epk` is not a valid non-identity Pallas point"},
      {"changed spend signature", Base::Private, [](Transaction& t) { flip_hex_digit(t.bundle.spend_signatures[1], 70); },
       "Invalid signature."},
      {"changed binding signature", Base::Unshield, [](Transaction& t) { flip_hex_digit(t.bundle.binding_signature, 3); },
       "Invalid signature."},
      {"changed proof byte", Base::Shield, [](Transaction& t) { flip_hex_digit(t.bundle.proof, 5000); },
       "invalid Halo2 proof: ", true},
  };
  // Each row changes a fresh copy of its base and checks against a fresh cache. The cache must
  // stay empty, since refusals are not inserted.
  for (const Refusal& c : cases) {
    Transaction t = base_of(c.base);
    c.change(t);
    VerifiedTransactionCache cache;
    const auto checked = check_transaction(t, cache);
    ASSERT_FALSE(checked.has_value()) << c.why;
    if (c.prefix_only) {
      EXPECT_TRUE(checked.error().message.starts_with(c.error)) << c.why << ": " << checked.error().message;
      EXPECT_GT(checked.error().message.size(), c.error.size()) << c.why;
    } else {
      EXPECT_EQ(checked.error().message, c.error) << c.why;
    }
    EXPECT_EQ(cache.size(), 0u) << c.why;
  }
}

TEST(CheckTransaction, BuiltTransactionsPassAndAreRemembered) {
  // The second check of the same transaction is a hit and leaves the size at 1.
  for (Base b : {Base::Shield, Base::Private, Base::Unshield}) {
    const Transaction& t = base_of(b);
    VerifiedTransactionCache cache;
    ASSERT_TRUE(check_transaction(t, cache).has_value());
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.hits(), 0u);
    ASSERT_TRUE(check_transaction(t, cache).has_value());
    EXPECT_EQ(cache.hits(), 1u);
    EXPECT_EQ(cache.size(), 1u);
  }
  // The build itself ran the check against the process-wide cache.
  EXPECT_TRUE(verified_transaction_cache().contains(transaction_id(shielded_fixture().shield)));
}

TEST(CheckTransaction, RememberedIdSkipsOnlyTheSignaturesAndProof) {
  const auto& f = shielded_fixture();
  VerifiedTransactionCache cache;

  // A failure is not remembered: the same refusal comes again.
  Transaction bad_proof = f.private_transfer;
  // A flipped proof digit is refused twice in a row, with nothing inserted and no hit.
  flip_hex_digit(bad_proof.bundle.proof, 64);
  for (int round = 0; round < 2; ++round) {
    const auto checked = check_transaction(bad_proof, cache);
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(checked.error().message.starts_with("invalid Halo2 proof: "));
  }
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.hits(), 0u);

  // Were its id remembered, the proof would not be looked at again.
  cache.insert(transaction_id(bad_proof));
  EXPECT_TRUE(check_transaction(bad_proof, cache).has_value());
  EXPECT_EQ(cache.hits(), 1u);

  // The funding signature and the stateless rules run whatever the cache says.
  Transaction bad_funding = f.shield;
  flip_hex_digit(bad_funding.transparent_signature, 10);
  Transaction bad_fee = f.private_transfer;
  bad_fee.fee = 0;
  cache.insert(transaction_id(bad_funding));
  cache.insert(transaction_id(bad_fee));
  EXPECT_EQ(check_transaction(bad_funding, cache).error().message, "signature error");
  EXPECT_EQ(check_transaction(bad_fee, cache).error().message, "wrong network/fee");

  // Once forgotten through eviction, it is verified in full again: fill the
  // cache with larger ids so the remembered one is the smallest.
  std::string id = transaction_id(bad_proof);
  for (std::size_t i = 0; i < VerifiedTransactionCache::CAPACITY; ++i) {
    // id + 1 + i as a 256-bit number, still 64 lowercase digits.
    std::string larger = id;
    std::size_t carry = i + 1;
    // Adds carry from the last digit leftward. For example, a last digit 'f' plus carry 1 gives v
    // = 16, which writes '0' and carries 1 to the digit before. The loop stops once the carry is
    // spent.
    for (std::size_t pos = larger.size(); pos-- > 0 && carry > 0;) {
      const std::size_t v = static_cast<std::size_t>(hex_digit_value(larger[pos])) + carry;
      larger[pos] = "0123456789abcdef"[v % 16];
      carry = v / 16;
    }
    cache.insert(larger);
  }
  EXPECT_FALSE(cache.contains(id));
  // With the id evicted, the broken proof is verified again and refused.
  EXPECT_FALSE(check_transaction(bad_proof, cache).has_value());
}

// The proofs of a run of transactions checked as one batch ahead: known to
// hold up to the first refused proof, never for what the cache remembers or
// what does not decode; and the checks that pass over the proofs known to
// hold answer exactly as the full checks do.
TEST(CheckTransaction, ProofsCheckedAheadInOneBatch) {
  const auto& f = shielded_fixture();
  Transaction bad_proof = f.private_transfer;
  flip_hex_digit(bad_proof.bundle.proof, 64);
  Transaction bad_binding = f.unshield;  // its proof holds, its value balance does not
  bad_binding.fee += 1;
  Transaction undecodable = f.shield;
  undecodable.bundle.proof.pop_back();
  // Two proofs each refused alone that the batch would pass together were
  // every weight one.
  const Transaction plus = with_last_scalar_moved(f.private_transfer, pasta::Fp::from_u64(7));
  const Transaction minus = with_last_scalar_moved(f.unshield, -pasta::Fp::from_u64(7));
  {
    // Decodes the two altered bundles and builds their action instances, so the batch verifier can
    // be called directly with every weight one.
    std::vector<orchard::Bundle> bundles;
    std::vector<std::vector<orchard::ActionInstance>> instances;
    for (const Transaction* t : {&plus, &minus}) {
      bundles.push_back(decode_bundle(t->bundle).value());
      instances.push_back(orchard::action_instances(bundles.back().actions(), bundles.back().flags(),
                                                    bundles.back().anchor()));
    }
    const orchard::ProofStatement pair[] = {{instances[0], bundles[0].proof()}, {instances[1], bundles[1].proof()}};
    // Under equal weights the +7 and −7 moves cancel and the pair passes. verify_proofs_ahead must
    // therefore weight proofs differently to refuse them, as the last row expects.
    ASSERT_TRUE(orchard::testing::verify_proofs_with_weights(pair, [] { return pasta::Fp::one(); }).has_value());
  }

  struct Case {
    const char* why;
    std::vector<const Transaction*> run;
    std::vector<bool> holds;
  };
  // holds is true up to the first refused proof and false from there on. An undecodable bundle is
  // false without ending the run. bad_binding's proof holds even though its raised fee breaks its
  // value balance.
  const std::vector<Case> cases = {
      {"all hold", {&f.shield, &f.private_transfer, &f.unshield}, {true, true, true}},
      {"a refused proof in the middle", {&f.shield, &bad_proof, &f.unshield}, {true, false, false}},
      {"a refused proof first", {&bad_proof, &f.shield}, {false, false}},
      {"an undecodable bundle is left out", {&undecodable, &f.private_transfer}, {false, true}},
      {"a transaction refused by its rules does not concern the proof", {&bad_binding, &f.shield}, {true, true}},
      {"faults that cancel under equal weights", {&f.shield, &plus, &minus}, {true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // An empty cache, so no transaction in the run is skipped.
    const VerifiedTransactionCache empty;
    EXPECT_EQ(verify_proofs_ahead(c.run, empty), c.holds);
    for (std::size_t i = 0; i < c.run.size(); ++i) {
      VerifiedTransactionCache full, passing;
      const auto expected = check_transaction(*c.run[i], full);
      // The same transaction, told whether its proof holds, must agree with the full check in
      // result, error and cache size.
      const auto got = check_transaction(*c.run[i], passing, c.holds[i]);
      ASSERT_EQ(got.has_value(), expected.has_value()) << i;
      if (!expected) {
        EXPECT_EQ(got.error(), expected.error()) << i;
      }
      EXPECT_EQ(passing.size(), full.size()) << i;
    }
  }
  // A remembered transaction is not checked again, nor counted as a hit.
  VerifiedTransactionCache cache;
  cache.insert(transaction_id(f.shield));
  const std::vector<const Transaction*> run = {&f.shield, &f.unshield};
  // shield's id is remembered, so its proof is left out of the batch and reports false while
  // unshield still holds. Skipping it counts no hit.
  EXPECT_EQ(verify_proofs_ahead(run, cache), (std::vector<bool>{false, true}));
  EXPECT_EQ(cache.hits(), 0u);
}

TEST(VerifiedTransactionCache, FullCacheDropsTheSmallestId) {
  auto id = [](unsigned n) {
    char text[65];
    // n as 64 zero-padded lowercase digits, so comparing ids as text orders them as their numbers.
    std::snprintf(text, sizeof text, "%064x", n);
    return std::string(text);
  };
  VerifiedTransactionCache cache;
  // Inserted out of order, so the smallest is not the oldest.
  for (unsigned n = 1024; n >= 1; --n) cache.insert(id(n * 2));
  ASSERT_EQ(cache.size(), 1024u);

  // With 1024 entries, adding 5000 evicts 2, the smallest, rather than 2048, the oldest.
  cache.insert(id(5000));  // the 1,025th
  EXPECT_EQ(cache.size(), 1024u);
  EXPECT_FALSE(cache.contains(id(2)));
  EXPECT_TRUE(cache.contains(id(4)));
  EXPECT_TRUE(cache.contains(id(2048)));
  EXPECT_TRUE(cache.contains(id(5000)));

  // A new id smaller than all others evicts the smallest and stays, until the next insertion.
  cache.insert(id(1));
  EXPECT_FALSE(cache.contains(id(4)));
  EXPECT_TRUE(cache.contains(id(1)));
  cache.insert(id(6000));
  EXPECT_FALSE(cache.contains(id(1)));
  EXPECT_TRUE(cache.contains(id(6)));

}

}  // namespace
}  // namespace zuv
