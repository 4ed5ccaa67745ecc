#include "zk/params.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "common/hex.hpp"

namespace zuv::zk {
namespace {

using pasta::Fq;
using pasta::VestaPoint;

TEST(Params, FirstGeneratorsArePinned) {
  // Our own values (checked once against a separate script of the same
  // derivation), to catch an accidental change.
  const char* expected[] = {
      "439d68dbb6981e7b1375d9102a7e1a72dbf6dc67bf4e53cbe688c51e94662e13",
      "d74e5641aeacc1b00ea96cac41344458fd47735746556489631a49ae89c538a9",
      "7f8d2d18899bae37f337df4d0e562540073edf3350890795da2731e35b9551a7",
      "73237f2d362021948d8c39139fa877fad006aac38d4bb02859747a7578681b9c",
  };
  const Params& params = Params::get();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(to_hex(params.g()[static_cast<std::size_t>(i)].to_bytes()), expected[i]) << "G_" << i;
  }
}

TEST(Params, GeneratorsAreDistinctPointsOnTheCurve) {
  const Params& params = Params::get();
  ASSERT_EQ(params.g().size(), std::size_t{1} << Params::max_k);
  std::vector<pasta::VestaAffine> all(params.g().begin(), params.g().end());
  all.push_back(params.u());
  all.push_back(params.w());
  std::set<std::array<std::uint8_t, 32>> seen;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& p = all[i];
    ASSERT_FALSE(p.is_identity()) << i;
    ASSERT_EQ(p.y.square(), p.x.square() * p.x + Fq::from_u64(5)) << i;
    seen.insert(p.to_bytes());
  }
  EXPECT_EQ(seen.size(), all.size());
  // The table is the derivation's, label by label.
  EXPECT_EQ(Params::derive('G', 4095), params.g().back());
  EXPECT_EQ(Params::derive('U', 0), params.u());
  EXPECT_EQ(Params::derive('W', 0), params.w());
  EXPECT_EQ(params.g(3).size(), 8u);
}

// The generators derived on first use and those derived later meet without
// a gap or an overlap: either side of the boundary is the derivation's.
TEST(Params, EagerAndLaterGeneratorsMeetAtTheBoundary) {
  const Params& params = Params::get();
  const std::size_t eager = std::size_t{1} << Params::eager_k;
  ASSERT_EQ(params.g(Params::eager_k).size(), eager);
  EXPECT_EQ(params.g(Params::eager_k).back(), Params::derive('G', static_cast<std::uint32_t>(eager - 1)));
  const auto all = params.g(Params::max_k);
  EXPECT_EQ(all[eager], Params::derive('G', static_cast<std::uint32_t>(eager)));
  EXPECT_EQ(all[eager + 1], Params::derive('G', static_cast<std::uint32_t>(eager + 1)));
  EXPECT_EQ(params.g(Params::eager_k).data(), all.data());
}

}  // namespace
}  // namespace zuv::zk
