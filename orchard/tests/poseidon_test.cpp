/*
 * Checks the Poseidon permutation and its two-input hash against the vector files: each case's
 * states and outputs are compared by their 32-byte hex encoding.
 */
#include <gtest/gtest.h>

#include "orchard/poseidon.hpp"
#include "orchard/tests/hex_array.hpp"

namespace zuv::orchard {

using pasta::Fp;

namespace {

// Decodes a 32-byte hex field element. A non-canonical encoding fails the test but still returns
// zero, so the remaining cases keep running.
Fp fp_of(const nlohmann::json& v) {
  const auto f = Fp::from_bytes(testing::hex32(v));
  EXPECT_TRUE(f.has_value()) << v;
  return f.value_or(Fp::zero());
}

TEST(Poseidon, PermutationMatchesKnownStates) {
  const auto cases = testing::load_vectors("orchard_poseidon.json");
  ASSERT_EQ(cases.size(), 11u);
  for (const auto& c : cases) {
    PoseidonState s{fp_of(c.at("initial_state")[0]), fp_of(c.at("initial_state")[1]),
                    fp_of(c.at("initial_state")[2])};
    poseidon_permute(s);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(testing::hex_of(s[i].to_bytes()), c.at("final_state")[i].get<std::string>()) << i;
  }
}

TEST(Poseidon, TwoInputHashMatchesKnownOutputsAndIsOrdered) {
  const auto cases = testing::load_vectors("orchard_poseidon_hash.json");
  ASSERT_EQ(cases.size(), 11u);
  for (const auto& c : cases) {
    const Fp a = fp_of(c.at("input")[0]), b = fp_of(c.at("input")[1]);
    EXPECT_EQ(testing::hex_of(poseidon_hash(a, b).to_bytes()), c.at("output").get<std::string>());
    // Order is checked only for distinct inputs, since hash(a, a) is trivially symmetric.
    if (a != b) {
      EXPECT_NE(poseidon_hash(b, a), poseidon_hash(a, b));
    }
  }
}

}  // namespace
}  // namespace zuv::orchard
