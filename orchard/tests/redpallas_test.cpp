/*
 * Checks RedPallas signing and verification for the spend-authorisation and binding kinds. It also
 * checks value commitments and the binding key built from them. Every source of randomness is a
 * seeded Mersenne Twister behind the Rng interface, so any failure can be replayed. verify_error
 * turns each verification into a string, either empty or the error message, so one EXPECT_EQ
 * covers both outcomes. The tests cover single flipped bits in the message, the signature and the
 * key, non-canonical S and R, keys randomised by alpha, and a bundle whose commitments must
 * balance.
 */
#include "orchard/redpallas.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "orchard/group_hash.hpp"
#include "orchard/value_commitment.hpp"

namespace zuv::orchard {

using pasta::Fq;
using pasta::PallasPoint;

namespace {

// A seeded source, so a failing case can be replayed.
class SeededRng : public Rng {
 public:
  explicit SeededRng(std::uint64_t seed) : gen_(seed) {}
  void fill(std::span<std::uint8_t> out) override {
    // Only the low byte of each 64-bit draw is kept, one draw per output byte.
    for (auto& b : out) b = static_cast<std::uint8_t>(gen_());
  }

 private:
  std::mt19937_64 gen_;
};

// Reduces 64 random bytes modulo q, so the scalar is spread nearly evenly over Fq.
Fq random_scalar(Rng& rng) {
  std::array<std::uint8_t, 64> wide{};
  rng.fill(wide);
  return Fq::from_wide(wide);
}

// Returns the empty string on success, or the error's message on failure.
std::string verify_error(RedPallasKind kind, const std::array<std::uint8_t, 32>& vk, std::span<const std::uint8_t> msg,
                         const RedPallasSignature& sig) {
  const auto r = redpallas_verify(kind, vk, msg, sig);
  return r ? "" : r.error().message;
}

TEST(RedPallas, SignaturesRoundTripAndAnyFlippedBitIsRefused) {
  SeededRng rng(42);
  const std::vector<std::uint8_t> msg = {'s', 'i', 'g', 'h', 'a', 's', 'h', 0, 1, 2, 3};
  for (RedPallasKind kind : {RedPallasKind::SpendAuth, RedPallasKind::Binding}) {
    SCOPED_TRACE(kind == RedPallasKind::SpendAuth ? "spend authorisation" : "binding");
    const Fq sk = random_scalar(rng);
    const auto vk = redpallas_verification_key(kind, sk).to_bytes();
    const RedPallasSignature sig = redpallas_sign(kind, sk, msg, rng);
    ASSERT_EQ(verify_error(kind, vk, msg, sig), "");
    // Fresh nonce each time, both valid.
    const RedPallasSignature sig2 = redpallas_sign(kind, sk, msg, rng);
    EXPECT_NE(sig, sig2);
    EXPECT_EQ(verify_error(kind, vk, msg, sig2), "");
    // The other kind's generator does not verify it.
    const RedPallasKind other = kind == RedPallasKind::SpendAuth ? RedPallasKind::Binding : RedPallasKind::SpendAuth;
    // The same key bytes and signature, checked under the other generator, must not verify.
    EXPECT_EQ(verify_error(other, vk, msg, sig), "Invalid signature.");

    // Flips every seventh bit of the 88-bit message, e.g. bits 0, 7, 14, and so on up to 84.
    for (std::size_t bit = 0; bit < msg.size() * 8; bit += 7) {
      auto m = msg;
      m[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      EXPECT_EQ(verify_error(kind, vk, m, sig), "Invalid signature.") << "message bit " << bit;
    }
    // A signature is 64 bytes (512 bits), R then S. Every fifth bit is flipped, which reaches both
    // halves.
    for (std::size_t bit = 0; bit < 512; bit += 5) {
      auto s = sig;
      s[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      EXPECT_EQ(verify_error(kind, vk, msg, s), "Invalid signature.") << "signature bit " << bit;
    }
    // A key with a flipped bit may still decode to some other point, which then gives "Invalid
    // signature", or it may decode to no point at all, which gives the malformed-key message. The
    // counter records how often the first branch was reached.
    int decodable_keys = 0;
    for (std::size_t bit = 0; bit < 256; bit += 3) {
      auto k = vk;
      k[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      const bool decodes = PallasPoint::from_bytes_vartime(k).has_value();
      decodable_keys += decodes;
      EXPECT_EQ(verify_error(kind, k, msg, sig), decodes ? "Invalid signature." : "Malformed verification key encoding.")
          << "key bit " << bit;
    }
    // Ensures that the decodable-key path was actually exercised and not only the malformed one.
    EXPECT_GT(decodable_keys, 0);
  }
}

TEST(RedPallas, RefusesMalformedKeysAndOutOfRangeSignatureParts) {
  SeededRng rng(7);
  const std::vector<std::uint8_t> msg = {1, 2, 3};
  const Fq sk = random_scalar(rng);
  const auto vk = redpallas_verification_key(RedPallasKind::SpendAuth, sk).to_bytes();
  const RedPallasSignature sig = redpallas_sign(RedPallasKind::SpendAuth, sk, msg, rng);

  std::array<std::uint8_t, 32> not_canonical{};
  not_canonical.fill(0xff);
  EXPECT_EQ(verify_error(RedPallasKind::SpendAuth, not_canonical, msg, sig), "Malformed verification key encoding.");

  // S replaced by S + q: same value modulo q, but not canonical.
  RedPallasSignature s_plus_q = sig;
  // Adds q to S byte by byte in little-endian order. Byte i of q is taken from 64-bit limb i / 8,
  // shifted right by 8 * (i % 8).
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned v = s_plus_q[32 + i] + static_cast<std::uint8_t>(Fq::modulus[i / 8] >> (8 * (i % 8))) + carry;
    s_plus_q[32 + i] = static_cast<std::uint8_t>(v);
    carry = v >> 8;
  }
  // A zero carry means S + q still fits in 32 bytes, so the test really presents a non-canonical
  // S.
  ASSERT_EQ(carry, 0u);
  EXPECT_EQ(verify_error(RedPallasKind::SpendAuth, vk, msg, s_plus_q), "Invalid signature.");
  // R as the identity, or as bytes naming no point.
  RedPallasSignature r_zero = sig;
  std::fill(r_zero.begin(), r_zero.begin() + 32, 0);
  EXPECT_EQ(verify_error(RedPallasKind::SpendAuth, vk, msg, r_zero), "Invalid signature.");
  RedPallasSignature r_bad = sig;
  std::fill(r_bad.begin(), r_bad.begin() + 32, 0xff);
  EXPECT_EQ(verify_error(RedPallasKind::SpendAuth, vk, msg, r_bad), "Invalid signature.");
}

TEST(RedPallas, RandomisedSpendKeysVerifyUnderRk) {
  SeededRng rng(99);
  const std::vector<std::uint8_t> msg(32, 0xab);
  const Fq ask = random_scalar(rng), alpha = random_scalar(rng);
  const PallasPoint ak = redpallas_verification_key(RedPallasKind::SpendAuth, ask);
  // The spend-authorisation key is [ask]G, where G is the group hash of "z.cash:Orchard" with "G".
  EXPECT_EQ(ak, group_hash("z.cash:Orchard", "G").mul(ask));
  const PallasPoint rk = randomize_verification_key(ak, alpha);
  const Fq rsk = randomize_signing_key(ask, alpha);
  // The randomised signing key rsk must yield exactly rk, so a signature made with rsk verifies
  // under rk and not under ak.
  EXPECT_EQ(redpallas_verification_key(RedPallasKind::SpendAuth, rsk), rk);
  const auto sig = redpallas_sign(RedPallasKind::SpendAuth, rsk, msg, rng);
  EXPECT_EQ(verify_error(RedPallasKind::SpendAuth, rk.to_bytes(), msg, sig), "");
  EXPECT_EQ(verify_error(RedPallasKind::SpendAuth, ak.to_bytes(), msg, sig), "Invalid signature.");
}

TEST(ValueCommitment, BindingSignatureVerifiesUnderNetCommitmentsMinusBalance) {
  SeededRng rng(2024);
  // Spends and outputs of a bundle, as net values per action; the balance leaves the pool.
  struct Action {
    std::int64_t v_net;
    Fq rcv;
  };
  // INT64_MIN / 4 gives a large negative net value. The sum 3800 + INT64_MIN / 4 stays within
  // int64_t.
  std::vector<Action> actions = {{5000, random_scalar(rng)}, {-1200, random_scalar(rng)},
                                 {0, random_scalar(rng)}, {INT64_MIN / 4, random_scalar(rng)}};
  std::int64_t balance = 0;
  Fq bsk = Fq::zero();
  std::vector<PallasPoint> cvs;
  for (const auto& a : actions) {
    cvs.push_back(value_commit(a.v_net, a.rcv));
    balance += a.v_net;
    // bsk is the sum of the trapdoors, so the sum of the commitments is [balance]V + [bsk]R.
    bsk += a.rcv;
  }
  // The commitments are the protocol's: [v]V + [rcv]R with the group-hash bases.
  EXPECT_EQ(cvs[1], group_hash("z.cash:Orchard-cv", "v").mul(-Fq::from_u64(1200)) +
                        group_hash("z.cash:Orchard-cv", "r").mul(actions[1].rcv));
  // Subtracting [balance]V leaves [bsk]R, which the test expects to equal the binding key of bsk.
  const PallasPoint bvk = binding_verification_key(cvs, balance);
  EXPECT_EQ(bvk, redpallas_verification_key(RedPallasKind::Binding, bsk));
  const std::vector<std::uint8_t> sighash(32, 0x5a);
  const auto sig = redpallas_sign(RedPallasKind::Binding, bsk, sighash, rng);
  EXPECT_EQ(verify_error(RedPallasKind::Binding, bvk.to_bytes(), sighash, sig), "");
  // A bundle claiming one atom more than it balances fails.
  const PallasPoint wrong = binding_verification_key(cvs, balance + 1);
  // With balance + 1 the value terms no longer cancel, so the key misses by V and the signature
  // fails.
  EXPECT_EQ(verify_error(RedPallasKind::Binding, wrong.to_bytes(), sighash, sig), "Invalid signature.");
}

}  // namespace
}  // namespace zuv::orchard
