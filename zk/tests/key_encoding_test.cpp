#include "zk/key_encoding.hpp"

#include <gtest/gtest.h>

#include "zk/tests/proof_fixture.hpp"

namespace zuv::zk {
namespace {

using namespace zuv::zk::testing;

// A decoded key is the encoded one: same commitments and digest, and it
// verifies a proof made with the keygen's proving key (so the decoder
// leaves nothing out that the verifier reads).
TEST(KeyEncoding, ADecodedKeyVerifiesWhatTheKeygenKeyDoes) {
  const auto& keys = toy_keys(5);
  const VerifyingKey& vk = keys.pk.vk;
  const auto bytes = encode_verifying_key(vk);
  auto decoded = decode_verifying_key(bytes, vk.cs);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->k, vk.k);
  EXPECT_EQ(decoded->digest, vk.digest);
  EXPECT_EQ(decoded->fixed_commitments, vk.fixed_commitments);
  EXPECT_EQ(decoded->permutation_commitments, vk.permutation_commitments);
  EXPECT_EQ(encode_verifying_key(*decoded), bytes);

  const auto asgs = toy_assignments(keys, 2);
  SeededRng rng(3);
  const auto proof = create_proof(Params::get(), keys.pk, asgs, rng, proof_length(vk, asgs.size()));
  ASSERT_TRUE(proof.has_value()) << proof.error().message;
  EXPECT_TRUE(verify_proof(Params::get(), *decoded, toy_inputs(asgs), *proof).has_value());
  auto other = toy_inputs(asgs);
  other[0][0][0] += Fp::one();
  EXPECT_FALSE(verify_proof(Params::get(), *decoded, other, *proof).has_value());
}

// Bytes that are not the key of this circuit are refused, each for its reason.
TEST(KeyEncoding, RefusesBytesThatAreNotTheKey) {
  const auto& keys = toy_keys(5);
  const VerifyingKey& vk = keys.pk.vk;
  const auto good = encode_verifying_key(vk);
  const std::size_t head = 8 + 12, point = 65;
  ASSERT_GE(vk.fixed_commitments.size(), 2u);
  // The first fixed commitment that is not the identity.
  std::size_t first = 0;
  while (vk.fixed_commitments[first].is_identity()) ++first;
  const std::size_t at = head + first * point;
  struct Case {
    const char* why;
    std::function<void(std::vector<std::uint8_t>&)> change;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"another tag", [](auto& b) { b[3] ^= 1; }, "not an encoded key"},
      {"cut inside the head", [](auto& b) { b.resize(10); }, "not an encoded key"},
      {"k too large", [](auto& b) { b[8] = 40; }, "is outside"},
      {"one fixed commitment fewer", [](auto& b) { --b[12]; }, "fixed and"},
      {"one byte short", [](auto& b) { b.pop_back(); }, "wrong length"},
      {"one byte more", [](auto& b) { b.push_back(0); }, "wrong length"},
      {"y changed: off the curve", [&](auto& b) { b[at + 33] ^= 1; }, "off the curve"},
      {"y negated: on the curve, another point", [&](auto& b) {
         const auto y = -vk.fixed_commitments[first].y;
         const auto y_bytes = y.to_bytes();
         std::copy(y_bytes.begin(), y_bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 33));
       }, "digest does not match"},
      {"x not canonical", [&](auto& b) { std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at + 1), 32, 0xff); },
       "malformed point"},
      {"identity flag 2", [&](auto& b) { b[at] = 2; }, "malformed point"},
      {"identity flag on a point", [&](auto& b) { b[at] = 1; }, "malformed point"},
      {"digest changed", [](auto& b) { b.back() ^= 0x80; }, "digest does not match"},
  };
  for (const auto& c : cases) {
    auto bytes = good;
    c.change(bytes);
    const auto r = decode_verifying_key(bytes, vk.cs);
    ASSERT_FALSE(r.has_value()) << c.why;
    std::string text = r.error().message;
    for (const auto& cause : r.error().causes) text += ": " + cause;
    EXPECT_NE(text.find(c.error), std::string::npos) << c.why << ": " << text;
  }
  // The same bytes for another circuit (one more fixed column): refused.
  ToyCircuit other;
  other.cs.fixed_column("extra");
  EXPECT_FALSE(decode_verifying_key(good, other.cs).has_value());
}

}  // namespace
}  // namespace zuv::zk
