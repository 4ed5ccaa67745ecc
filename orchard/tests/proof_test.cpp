#include "orchard/proof.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orchard/chacha12.hpp"

namespace zuv::orchard {
namespace {

std::vector<ActionInstance> random_instances(std::size_t n, Rng& rng) {
  std::vector<ActionInstance> out(n);
  Bytes32 anchor{};
  rng.fill(anchor);
  for (auto& in : out) {
    in.anchor = anchor;
    for (Bytes32* part : {&in.cv_net, &in.nf, &in.rk, &in.cmx}) rng.fill(*part);
  }
  return out;
}

std::vector<std::uint8_t> prove(const std::vector<ActionInstance>& instances, Rng& rng) {
  const std::vector<ActionWitness> witnesses(instances.size());
  auto proof = create_proof(proving_key(), instances, witnesses, rng);
  EXPECT_TRUE(proof.has_value());
  return proof.value_or(std::vector<std::uint8_t>{});
}

const Bytes32 kSeed = {7, 1, 2};

TEST(Proof, HasTheFixedLengthAndVerifiesForEveryActionCount) {
  ChaCha12Rng rng(kSeed);
  for (std::size_t n : {1u, 2u, 3u, 8u}) {
    const auto instances = random_instances(n, rng);
    const auto a = prove(instances, rng), b = prove(instances, rng);
    EXPECT_EQ(a.size(), 2720 + 2272 * n);
    EXPECT_TRUE(verify_proof(verifying_key(), instances, a).has_value()) << n;
    EXPECT_TRUE(verify_proof(verifying_key(), instances, b).has_value()) << n;
    EXPECT_NE(a, b) << "two proofs of one statement must be blinded differently";
  }
}

TEST(Proof, AnyChangedPublicInputIsRefused) {
  ChaCha12Rng rng(kSeed);
  const auto instances = random_instances(3, rng);
  const auto proof = prove(instances, rng);
  const std::vector<std::pair<const char*, std::function<void(ActionInstance&)>>> edits = {
      {"anchor", [](ActionInstance& a) { a.anchor[31] ^= 0x40; }},
      {"cv_net", [](ActionInstance& a) { a.cv_net[0] ^= 1; }},
      {"nf", [](ActionInstance& a) { a.nf[17] ^= 0x80; }},
      {"rk", [](ActionInstance& a) { a.rk[5] ^= 2; }},
      {"cmx", [](ActionInstance& a) { a.cmx[30] ^= 4; }},
      {"enable_spend", [](ActionInstance& a) { a.enable_spend = !a.enable_spend; }},
      {"enable_output", [](ActionInstance& a) { a.enable_output = !a.enable_output; }},
  };
  for (std::size_t action = 0; action < instances.size(); ++action) {
    for (const auto& [name, edit] : edits) {
      auto changed = instances;
      edit(changed[action]);
      const auto r = verify_proof(verifying_key(), changed, proof);
      ASSERT_FALSE(r.has_value()) << name << " of action " << action;
      EXPECT_EQ(r.error().message, "invalid Halo2 proof: proof does not match the public inputs");
    }
  }
  auto swapped = instances;
  std::swap(swapped[0], swapped[2]);
  EXPECT_FALSE(verify_proof(verifying_key(), swapped, proof).has_value()) << "action order is bound";
}

TEST(Proof, AnyChangedProofByteOrLengthIsRefused) {
  ChaCha12Rng rng(kSeed);
  const auto instances = random_instances(2, rng);
  const auto proof = prove(instances, rng);
  for (std::size_t i = 0; i < proof.size(); ++i) {
    auto changed = proof;
    changed[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
    const auto r = verify_proof(verifying_key(), instances, changed);
    ASSERT_FALSE(r.has_value()) << "byte " << i;
    EXPECT_EQ(r.error().message, "invalid Halo2 proof: proof does not match the public inputs");
  }
  for (long delta : {-1L, 1L, 2272L}) {
    auto resized = proof;
    resized.resize(proof.size() + delta);
    const auto r = verify_proof(verifying_key(), instances, resized);
    ASSERT_FALSE(r.has_value()) << delta;
    EXPECT_EQ(r.error().message, "invalid Halo2 proof: proof length does not match the action count");
  }
  // A proof for fewer actions is refused for a longer list even with its prefix intact.
  auto more = instances;
  more.push_back(instances[0]);
  EXPECT_FALSE(verify_proof(verifying_key(), more, proof).has_value());
  const std::vector<ActionWitness> too_few(1);
  EXPECT_FALSE(create_proof(proving_key(), instances, too_few, rng).has_value());
}

}  // namespace
}  // namespace zuv::orchard
