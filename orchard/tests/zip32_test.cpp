/*
 * Checks Orchard ZIP 32 derivation against a four-row known-answer file, first as raw key and
 * chain code pairs, then as full nodes with their encodings and viewing-key fingerprints, along
 * the path 1'/2'/3' from one fixed seed. It also checks the input rules: seed length, hardened
 * indices only, and coin type and account below 2^31.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "orchard/tests/hex_array.hpp"
#include "orchard/zip32.hpp"

namespace zuv::orchard {
namespace {

// The bytes 0 through 31, which is also the shortest seed allowed.
std::vector<std::uint8_t> seed_0_to_31() {
  std::vector<std::uint8_t> seed(32);
  std::iota(seed.begin(), seed.end(), 0);
  return seed;
}

// Case 0 is the master key of the seed 00..1f, then 1', 1'/2', 1'/2'/3'.
TEST(Zip32, MasterAndHardenedChildrenMatchKnownKeys) {
  const auto cases = testing::load_vectors("orchard_zip32.json");
  ASSERT_EQ(cases.size(), 4u);
  auto key = zip32_master_raw(seed_0_to_31());
  ASSERT_TRUE(key.has_value());
  for (std::size_t depth = 0; depth < cases.size(); ++depth) {
    // Chained: each row's key is the child of the previous row's key, for example index 0x80000002
    // at depth 2.
    if (depth > 0) key = zip32_child_raw(*key, kHardened | static_cast<std::uint32_t>(depth));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(testing::hex_of(key->sk.span()), cases[depth].at("sk").get<std::string>()) << depth;
    EXPECT_EQ(testing::hex_of(key->chain_code.span()), cases[depth].at("c").get<std::string>()) << depth;
  }
}

// The full nodes: encoding with depth, parent tag and index, and the
// fingerprint of each node's viewing key.
TEST(Zip32, ExtendedKeyEncodingAndFingerprints) {
  const auto cases = testing::load_vectors("orchard_zip32.json");
  ASSERT_EQ(cases.size(), 4u);
  auto key = zip32_master(seed_0_to_31());
  ASSERT_TRUE(key.has_value());
  for (std::size_t depth = 0; depth < cases.size(); ++depth) {
    if (depth > 0) key = zip32_child(*key, kHardened | static_cast<std::uint32_t>(depth));
    ASSERT_TRUE(key.has_value());
    // Comparing the whole encoding also checks that depth, parent tag and index were filled in,
    // not only sk and chain code.
    EXPECT_EQ(testing::hex_of(key->to_bytes().span()), cases[depth].at("xsk").get<std::string>()) << depth;
    EXPECT_EQ(testing::hex_of(FullViewingKey::from_spending_key(key->sk).fingerprint()),
              cases[depth].at("fp").get<std::string>())
        << depth;
  }
  // After the loop the key is the depth-3 node; index 3 lacks the top bit, so the child is
  // refused.
  EXPECT_FALSE(zip32_child(*key, 3).has_value());
  // Account and coin type must both be below 2^31 because the derivation sets the top bit itself.
  EXPECT_FALSE(zip32_account_key(seed_0_to_31(), 133, kHardened).has_value());
  EXPECT_FALSE(zip32_account_key(seed_0_to_31(), kHardened | 133, 0).has_value());
}

TEST(Zip32, RefusesShortOrLongSeedsAndNonHardenedChildren) {
  // The bounds are inclusive: 31 and 253 bytes fail, and 252 passes.
  EXPECT_FALSE(zip32_master_raw(std::vector<std::uint8_t>(31)).has_value());
  EXPECT_FALSE(zip32_master_raw(std::vector<std::uint8_t>(253)).has_value());
  EXPECT_TRUE(zip32_master_raw(std::vector<std::uint8_t>(252)).has_value());
  const auto master = zip32_master_raw(seed_0_to_31());
  ASSERT_TRUE(master.has_value());
  // 7 has no top bit and is refused; kHardened alone, index 0', is accepted.
  EXPECT_FALSE(zip32_child_raw(*master, 7).has_value());
  EXPECT_TRUE(zip32_child_raw(*master, kHardened).has_value());
}

}  // namespace
}  // namespace zuv::orchard
