#include "orchard/sinsemilla.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <thread>

#include "orchard/group_hash.hpp"
#include "orchard/merkle.hpp"
#include "orchard/tests/vectors.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::Fq;
using pasta::PallasAffine;
using pasta::PallasPoint;

namespace {

using testing::hex32;
using testing::hex_bytes;
using testing::load_vectors;

// The files give a message either as a JSON list of 0/1 or as hex with one byte per bit.
BitString bits_from(const nlohmann::json& v) {
  BitString b;
  if (v.is_array()) {
    for (const auto& bit : v) b.append_bit(bit.get<int>() != 0);
  } else {
    for (std::uint8_t byte : hex_bytes(v)) b.append_bit(byte != 0);
  }
  return b;
}

Fp field(const nlohmann::json& v) {
  const auto f = Fp::from_bytes(hex32(v));
  EXPECT_TRUE(f.has_value()) << v;
  return f.value_or(Fp::zero());
}

TEST(Sinsemilla, HashToPointAndHashMatchVectors) {
  const auto cases = load_vectors("orchard_sinsemilla.json");
  ASSERT_EQ(cases.size(), 11u);
  for (const auto& c : cases) {
    const auto d = hex_bytes(c.at("domain"));
    const std::string domain(d.begin(), d.end());
    const BitString msg = bits_from(c.at("msg"));
    const auto point = sinsemilla_hash_to_point(domain, msg);
    ASSERT_TRUE(point.has_value()) << domain << " with " << msg.size() << " bits";
    EXPECT_EQ(to_hex(point->to_bytes()), c.at("point").get<std::string>()) << domain << " with " << msg.size() << " bits";
    EXPECT_EQ(to_hex(sinsemilla_hash(domain, msg)->to_bytes()), c.at("hash").get<std::string>());
  }
}

TEST(Sinsemilla, EveryStoredGeneratorIsItsGroupHash) {
  for (std::uint32_t j = 0; j < (1u << kSinsemillaK); ++j) {
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(j >> 8), 0, 0};
    const std::string_view domain = "z.cash:SinsemillaS";
    const PallasPoint expected =
        group_hash(std::span(reinterpret_cast<const std::uint8_t*>(domain.data()), domain.size()), le);
    ASSERT_EQ(sinsemilla_s(j), expected) << "S(" << j << ")";
  }
}

TEST(Sinsemilla, RefusesOverlongMessagesAndCommitsWithTheRandomnessBase) {
  BitString longest, too_long;
  for (std::size_t i = 0; i < kSinsemillaK * kSinsemillaMaxChunks; ++i) longest.append_bit(i % 3 == 0);
  too_long = longest;
  too_long.append_bit(true);
  EXPECT_TRUE(sinsemilla_hash("z.cash:test", longest).has_value());
  EXPECT_FALSE(sinsemilla_hash("z.cash:test", too_long).has_value());

  // Commit = HashToPoint(D-M, M) + [r]R; ShortCommit is its x-coordinate.
  BitString msg;
  msg.append_u64(0x1234567890abcdefULL, 64);
  const Fq r = Fq::from_u64(987654321);
  const auto commit = sinsemilla_commit(r, "z.cash:Orchard-CommitIvk", msg);
  ASSERT_TRUE(commit.has_value());
  const PallasPoint expected =
      *sinsemilla_hash_to_point("z.cash:Orchard-CommitIvk-M", msg) + group_hash("z.cash:Orchard-CommitIvk-r", "").mul(r);
  EXPECT_EQ(*commit, expected);
  EXPECT_EQ(sinsemilla_short_commit(r, "z.cash:Orchard-CommitIvk", msg), expected.extract());
  // With r = 0 the randomness term is the identity: incomplete addition refuses it.
  EXPECT_FALSE(sinsemilla_commit(Fq::zero(), "z.cash:Orchard-CommitIvk", msg).has_value());
}

TEST(Sinsemilla, DomainPointsAreSharedAcrossThreads) {
  // Several threads racing to fill the caches must all see the same points.
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&seen, t] {
      seen[t] = to_hex(sinsemilla_q("z.cash:race").to_bytes()) + to_hex(sinsemilla_s(1023).to_bytes());
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(sinsemilla_q("z.cash:race"), group_hash("z.cash:SinsemillaQ", "z.cash:race"));
}

// The tree's hash assembles its message from the children's limbs; it must
// agree with the general hash of the same bits, also at the edges of the
// field and of the 10-bit height.
TEST(MerkleCrh, AgreesWithTheGeneralHashOfItsMessage) {
  std::mt19937_64 rng(17);
  auto random_fp = [&] {
    std::array<std::uint8_t, 64> wide{};
    for (auto& b : wide) b = static_cast<std::uint8_t>(rng());
    return Fp::from_wide(wide);
  };
  struct Case {
    unsigned height;
    Fp left, right;
  };
  std::vector<Case> cases = {{0, Fp::zero(), Fp::zero()},
                             {31, -Fp::one(), -Fp::one()},
                             {1023, -Fp::one(), Fp::zero()},
                             {5, Fp::from_u64(2), -Fp::from_u64(2)}};
  for (unsigned i = 0; i < 24; ++i) cases.push_back({i * 43 % 1024, random_fp(), random_fp()});
  for (const auto& c : cases) {
    BitString msg;
    msg.append_u64(c.height, 10);
    msg.append_field(c.left);
    msg.append_field(c.right);
    const auto general = sinsemilla_hash("z.cash:Orchard-MerkleCRH", msg);
    ASSERT_TRUE(general.has_value());
    EXPECT_EQ(sinsemilla_merkle_hash(c.height, c.left, c.right), general) << "height " << c.height;
    EXPECT_EQ(merkle_crh(c.height, c.left, c.right), *general);
  }
}

// One step of the hash's inner loop against two incomplete additions done
// with the general formulas, and its refusals: a sum whose operands share an
// x-coordinate (acc = s, acc = -s, and acc + s = -acc, that is s = -2 acc).
TEST(MerkleCrh, DoubleAndAddStepMatchesIncompleteAdditionAndRefusesTheExceptionalCases) {
  using sinsemilla_detail::JacobianSum;
  std::mt19937_64 rng(19);
  auto random_point = [&] {
    std::array<std::uint8_t, 64> wide{};
    for (auto& b : wide) b = static_cast<std::uint8_t>(rng());
    return PallasPoint::generator().mul(Fq::from_wide(wide));
  };
  // acc with a Z other than 1: the affine point scaled by z, as (x z^2, y z^3, z).
  auto jacobian = [](const PallasPoint& p, const Fp& z) {
    const PallasAffine a = p.to_affine();
    return JacobianSum{a.x * z.square(), a.y * z.square() * z, z};
  };
  auto affine_of = [](const JacobianSum& j) {
    const Fp zi = j.z.inverse();
    return PallasPoint::from_affine_unchecked(j.x * zi.square(), j.y * zi.square() * zi);
  };
  const Fp z = Fp::from_u64(123456789);
  for (int i = 0; i < 8; ++i) {
    const PallasPoint a = random_point(), s = random_point();
    JacobianSum acc = jacobian(a, z);
    ASSERT_TRUE(sinsemilla_detail::double_and_add(acc, s.to_affine()));
    EXPECT_EQ(affine_of(acc), (a + s) + a);
  }
  const PallasPoint a = random_point();
  const PallasPoint refused[] = {a, -a, -(a.dbl())};
  for (const auto& s : refused) {
    JacobianSum acc = jacobian(a, z);
    EXPECT_FALSE(sinsemilla_detail::double_and_add(acc, s.to_affine()));
  }
}

TEST(MerkleCrh, EmptyRootsMatchVectors) {
  const auto cases = load_vectors("orchard_empty_roots.json");
  ASSERT_EQ(cases.size(), 1u);
  const auto& expected = cases[0].at("empty_roots");
  ASSERT_EQ(expected.size(), kMerkleDepth + 1);
  const auto& roots = empty_roots();
  for (std::size_t h = 0; h <= kMerkleDepth; ++h) EXPECT_EQ(to_hex(roots[h].to_bytes()), expected[h].get<std::string>()) << "height " << h;
  EXPECT_EQ(roots[0], Fp::from_u64(2));
}

TEST(MerkleCrh, SmallTreeRootsAndPathsMatchVectors) {
  const auto cases = load_vectors("orchard_merkle_tree.json");
  ASSERT_EQ(cases.size(), 16u);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "case " << k);
    const auto& c = cases[k];
    std::vector<std::vector<Fp>> levels(1);
    for (const auto& leaf : c.at("leaves")) levels[0].push_back(field(leaf));
    ASSERT_EQ(levels[0].size(), 16u);
    for (unsigned h = 0; h < 4; ++h) {
      std::vector<Fp> up;
      for (std::size_t i = 0; i < levels[h].size(); i += 2) up.push_back(merkle_crh(h, levels[h][i], levels[h][i + 1]));
      levels.push_back(up);
    }
    EXPECT_EQ(to_hex(levels[4][0].to_bytes()), c.at("root").get<std::string>());
    // Each path lists the siblings from the bottom up.
    for (std::size_t pos = 0; pos < 16; ++pos) {
      const auto& path = c.at("paths")[pos];
      ASSERT_EQ(path.size(), 4u);
      for (unsigned h = 0; h < 4; ++h) {
        EXPECT_EQ(to_hex(levels[h][(pos >> h) ^ 1].to_bytes()), path[h].get<std::string>()) << "position " << pos << " height " << h;
      }
    }
  }
}

}  // namespace
}  // namespace zuv::orchard
