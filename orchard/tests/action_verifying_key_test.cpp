// The generated verifying key data (action_verifying_key.cpp) against a
// fresh keygen of the circuit: a changed circuit fails here until the data is
// generated again. Costs one keygen (about a second; tens under the sanitizers).
#include <gtest/gtest.h>

#include <vector>

#include "common/hex.hpp"
#include "orchard/action_verifying_key.hpp"
#include "orchard/circuit_action.hpp"
#include "zk/key_encoding.hpp"

namespace zuv::orchard::circuit {
namespace {

TEST(ActionVerifyingKey, TheDataIsKeygensKeyWithThePinnedDigest) {
  const auto pk = build_action_keys();
  ASSERT_TRUE(pk.has_value()) << pk.error().message;
  const zk::VerifyingKey& fresh = pk->vk;
  const zk::VerifyingKey& loaded = action_verifying_key();

  const auto data = action_verifying_key_bytes();
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.end()), zk::encode_verifying_key(fresh));
  const auto rows = action_keygen_selector_rows();
  const auto bits = action_selector_row_bits();
  ASSERT_EQ(rows.size(), ActionCircuit::get().cs().num_selectors());
  std::size_t at = 0;
  for (std::size_t s = 0; s < rows.size(); ++s)
    for (std::size_t r = 0; r < rows[s].size(); ++r, ++at) {
      ASSERT_LT(at / 8, bits.size());
      ASSERT_EQ(((bits[at / 8] >> (at % 8)) & 1) != 0, rows[s][r]) << "selector " << s << " row " << r;
    }
  EXPECT_EQ(at / 8, bits.size());

  // The loaded key is the fresh one in every part the verifier reads.
  EXPECT_EQ(loaded.k, fresh.k);
  EXPECT_EQ(loaded.fixed_commitments, fresh.fixed_commitments);
  EXPECT_EQ(loaded.permutation_commitments, fresh.permutation_commitments);
  EXPECT_EQ(loaded.cs.queries(), fresh.cs.queries());
  EXPECT_EQ(loaded.cs.degree(), fresh.cs.degree());
  EXPECT_EQ(loaded.cs.num_fixed(), fresh.cs.num_fixed());
  EXPECT_EQ(loaded.digest, fresh.digest);
  // Changing this digest starts a new devnet.
  EXPECT_EQ(to_hex(loaded.digest),
            "f8af22a32a34256b154bf78089c920d2ea8da17a14389bff92fc718f00c8a2a9"
            "871c1fbf01c33e42482adb45924d4b89db9a5deafed26ccd5d69e6ecbf6610d0");
}

}  // namespace
}  // namespace zuv::orchard::circuit
