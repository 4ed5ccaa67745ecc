/*
 * Tests the transaction fingerprints against JSON text written out by hand, hashed with OpenSSL's
 * SHA-256. transaction_id must be the lowercase hex hash of the compact JSON of the whole
 * transaction. typed_effects hashes a tag followed by a JSON array of network, operation, fee,
 * salt and effects. The second test changes one field at a time: every change moves the id, but
 * the proof and the signatures leave the effects digest as it was.
 */
#include "core/consensus/transaction_id.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>
#include <vector>

#include "common/hex.hpp"

namespace zuv {
namespace {

// SHA-256 from a second library, so the tests do not lean on the code under test.
std::array<std::uint8_t, 32> reference_sha256(const std::string& bytes) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  // EVP_Digest returns 1 on success. A failure is reported and the zeroed output is still
  // returned.
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr), 1);
  return out;
}

// Every field is set to a short, distinct value, so its place in the expected text is easy to see.
// The balance of -53 is minus the amount 50 plus the fee 3.
Transaction sample() {
  Transaction t;
  t.network = "zuv-shielded-devnet-2";
  t.operation = Operation::Shield{"pk", 4, 50};
  t.fee = 3;
  t.salt = "5a17";
  t.bundle.effects.anchor = "an";
  t.bundle.effects.value_balance = -53;
  // Action fields in order: nullifier, rk, commitment, epk, ciphertext, outgoing_ciphertext,
  // value_commitment, as the expected JSON below names them.
  t.bundle.effects.actions = {{"n1", "r1", "c1", "e1", "x1", "o1", "v1"}, {"n2", "r2", "c2", "e2", "x2", "o2", "v2"}};
  t.bundle.proof = "pf";
  t.bundle.binding_signature = "bs";
  t.bundle.spend_signatures = {"s1", "s2"};
  t.transparent_signature = "ts";
  return t;
}

TEST(TransactionId, HashesTheCompactTextAndTheTaggedEffectsArray) {
  const Transaction t = sample();
  const std::string actions =
      R"([{"nullifier":"n1","rk":"r1","commitment":"c1","epk":"e1","ciphertext":"x1","outgoing_ciphertext":"o1","value_commitment":"v1"},)"
      R"({"nullifier":"n2","rk":"r2","commitment":"c2","epk":"e2","ciphertext":"x2","outgoing_ciphertext":"o2","value_commitment":"v2"}])";
  // The effects object is shared by the id text and the digest preimage, so both use one
  // serialization.
  const std::string effects = R"({"anchor":"an","value_balance":-53,"actions":)" + actions + "}";
  // Keys follow declaration order, with no whitespace. The operation is tagged by a "type" key.
  const std::string text = R"({"network":"zuv-shielded-devnet-2","operation":{"type":"shield","public_key":"pk","nonce":4,"amount":50},)"
                           R"("fee":3,"salt":"5a17","bundle":{"effects":)" +
                           effects + R"(,"proof":"pf","binding_signature":"bs","spend_signatures":["s1","s2"]},)"
                                     R"("transparent_signature":"ts"})";
  EXPECT_EQ(transaction_id(t), to_hex(reference_sha256(text)));

  // The tag is followed directly by the array, with no separator. Proof and signatures are left
  // out.
  const std::string digest_preimage = R"(ZUV/SHIELDED/TRANSACTION/2["zuv-shielded-devnet-2",)"
                                      R"({"type":"shield","public_key":"pk","nonce":4,"amount":50},3,"5a17",)" +
                                      effects + "]";
  EXPECT_EQ(typed_effects_preimage(t), digest_preimage);
  // typed_effects returns the raw 32 bytes, not hex.
  EXPECT_EQ(typed_effects(t), reference_sha256(digest_preimage));

  // A private operation serializes as {"type":"private"}, and empty actions as [].
  Transaction priv = t;
  priv.operation = Operation::Private{};
  priv.bundle.effects.value_balance = 0;
  priv.bundle.effects.actions.clear();
  priv.transparent_signature.clear();
  EXPECT_EQ(typed_effects_preimage(priv),
            R"(ZUV/SHIELDED/TRANSACTION/2["zuv-shielded-devnet-2",{"type":"private"},3,"5a17",)"
            R"({"anchor":"an","value_balance":0,"actions":[]}])");
}

TEST(TransactionId, WhatEachFingerprintCovers) {
  const Transaction base = sample();
  struct Case {
    const char* what;
    std::function<void(Transaction&)> change;
    bool digest_changes;
  };
  // The first four changes touch only proof and signatures, which the effects digest excludes.
  // Every other change, including reordering actions, must move both fingerprints.
  const std::vector<Case> cases = {
      {"proof", [](Transaction& t) { t.bundle.proof = "pg"; }, false},
      {"one spend signature", [](Transaction& t) { t.bundle.spend_signatures[1] = "s3"; }, false},
      {"binding signature", [](Transaction& t) { t.bundle.binding_signature = "bt"; }, false},
      {"transparent signature", [](Transaction& t) { t.transparent_signature = ""; }, false},
      {"network", [](Transaction& t) { t.network = "other"; }, true},
      {"fee", [](Transaction& t) { t.fee = 4; }, true},
      {"salt", [](Transaction& t) { t.salt = "5a18"; }, true},
      {"amount", [](Transaction& t) { t.operation.shield()->amount = 51; }, true},
      {"nonce", [](Transaction& t) { t.operation.shield()->nonce = 5; }, true},
      {"public key", [](Transaction& t) { t.operation.shield()->public_key = "pl"; }, true},
      {"operation kind", [](Transaction& t) { t.operation = Operation::Unshield{"pk", 50}; }, true},
      {"anchor", [](Transaction& t) { t.bundle.effects.anchor = "ao"; }, true},
      {"value balance", [](Transaction& t) { t.bundle.effects.value_balance = 53; }, true},
      {"action field", [](Transaction& t) { t.bundle.effects.actions[1].value_commitment = "v3"; }, true},
      {"action order",
       [](Transaction& t) { std::swap(t.bundle.effects.actions[0], t.bundle.effects.actions[1]); }, true},
  };
  const std::string base_id = transaction_id(base);
  const auto base_digest = typed_effects(base);
  for (const auto& c : cases) {
    Transaction t = base;
    c.change(t);
    const std::string id = transaction_id(t);
    EXPECT_NE(id, base_id) << c.what;
    // Every id, changed or not, is 64 lowercase hex digits.
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The digest changes exactly when the case says it should.
    EXPECT_EQ(typed_effects(t) != base_digest, c.digest_changes) << c.what;
  }
}

}  // namespace
}  // namespace zuv
