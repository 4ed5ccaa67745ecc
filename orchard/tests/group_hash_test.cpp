/*
 * Checks the Pallas hash-to-curve against known-answer files. It covers the map from a field
 * element onto the isogenous curve, the full group hash for domain and message pairs, and the
 * fixed protocol generators, each compared byte for byte with its recorded point encoding. Size
 * assertions on each file stop a short load from passing with fewer cases.
 */
#include "orchard/group_hash.hpp"

#include <gtest/gtest.h>

#include "orchard/tests/vectors.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::PallasPoint;

namespace {

using testing::hex32;
using testing::hex_bytes;
using testing::load_vectors;

TEST(GroupHash, MapToIsoPallasMatchesVectors) {
  const auto cases = load_vectors("orchard_map_to_curve.json");
  ASSERT_EQ(cases.size(), 13u);
  for (const auto& c : cases) {
    const auto u = Fp::from_bytes(hex32(c.at("u")));
    ASSERT_TRUE(u.has_value()) << c.at("u");
    const auto [x, y] = map_to_iso_pallas(*u);
    // The image must lie on iso-Pallas: y^2 = x^3 + a'x + 1265.
    std::array<std::uint8_t, 32> a_le = hex32(nlohmann::json("4b017a650b4bbb929fa5271a583441b742073758722dbe499c8ceab02e4a3518"));
    const Fp a = *Fp::from_bytes(a_le);
    EXPECT_EQ(y.square(), x.square() * x + a * x + Fp::from_u64(1265)) << c.at("u");
    auto encoded = x.to_bytes();
    // The encoding is x's bytes with y's parity in the top bit of the last byte, the same form as
    // the recorded point.
    encoded[31] |= static_cast<std::uint8_t>(y.is_odd() ? 0x80 : 0);
    EXPECT_EQ(to_hex(encoded), c.at("point").get<std::string>()) << "u = " << c.at("u");
  }
}

TEST(GroupHash, HashToCurveMatchesVectors) {
  const auto cases = load_vectors("orchard_group_hash.json");
  ASSERT_EQ(cases.size(), 11u);
  for (const auto& c : cases) {
    const auto domain = hex_bytes(c.at("domain"));
    const auto msg = hex_bytes(c.at("msg"));
    const PallasPoint p = group_hash(domain, msg);
    EXPECT_EQ(to_hex(p.to_bytes()), c.at("point").get<std::string>()) << "msg " << c.at("msg");
    ASSERT_TRUE(p.affine().has_value());
    // Beyond the bytes, the hash must have affine coordinates that from_affine accepts back as a
    // point.
    EXPECT_TRUE(PallasPoint::from_affine(p.affine()->first, p.affine()->second).has_value());
  }
}

TEST(GroupHash, ProtocolGeneratorsMatchVectors) {
  const auto cases = load_vectors("orchard_generators.json");
  ASSERT_EQ(cases.size(), 1u);
  const auto& c = cases[0];
  struct Generator {
    const char* field;
    const char* domain;
    const char* msg;
  };
  // The Sinsemilla Q generators use the SinsemillaQ domain with a personalization string as the
  // message, while the others hash a short tag under their own domain.
  const Generator generators[] = {
      {"skb", "z.cash:Orchard", "G"},
      {"nkb", "z.cash:Orchard", "K"},
      {"vcvb", "z.cash:Orchard-cv", "v"},
      {"vcrb", "z.cash:Orchard-cv", "r"},
      {"cmb", "z.cash:Orchard-NoteCommit-r", ""},
      {"cmq", "z.cash:SinsemillaQ", "z.cash:Orchard-NoteCommit-M"},
      {"ivkb", "z.cash:Orchard-CommitIvk-r", ""},
      {"ivkq", "z.cash:SinsemillaQ", "z.cash:Orchard-CommitIvk-M"},
      {"mcq", "z.cash:SinsemillaQ", "z.cash:Orchard-MerkleCRH"},
  };
  for (const auto& g : generators) {
    EXPECT_EQ(to_hex(group_hash(g.domain, g.msg).to_bytes()), c.at(g.field).get<std::string>()) << g.field;
  }
}

}  // namespace
}  // namespace zuv::orchard
