#include <gtest/gtest.h>

#include <string>

#include "orchard/circuit_ecc.hpp"
#include "orchard/fixed_base_tables.hpp"
#include "orchard/group_hash.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Fq;
using pasta::Limbs;
using pasta::PallasPoint;

namespace {

struct Base {
  const char* name;
  FixedBaseId id;
  const char* domain;
  const char* msg;
  std::size_t windows;
};

const Base kBases[] = {
    {"K", FixedBaseId::nullifier_k, "z.cash:Orchard", "K", fixed_base_detail::kFullWindows},
    {"G", FixedBaseId::spend_auth_g, "z.cash:Orchard", "G", fixed_base_detail::kFullWindows},
    {"NoteCommit r", FixedBaseId::note_commit_r, "z.cash:Orchard-NoteCommit-r", "", fixed_base_detail::kFullWindows},
    {"ValueCommit r", FixedBaseId::value_commit_r, "z.cash:Orchard-cv", "r", fixed_base_detail::kFullWindows},
    {"CommitIvk r", FixedBaseId::commit_ivk_r, "z.cash:Orchard-CommitIvk-r", "", fixed_base_detail::kFullWindows},
    {"ValueCommit v", FixedBaseId::value_commit_v, "z.cash:Orchard-cv", "v", fixed_base_detail::kShortWindows},
};

Fp eval(const std::array<Fp, 8>& c, std::uint64_t k) {
  Fp acc;
  for (int i = 7; i >= 0; --i) acc = acc * Fp::from_u64(k) + c[static_cast<std::size_t>(i)];
  return acc;
}

// Every stored window, recomputed from the base by plain scalar
// multiplication: the polynomial passes through the eight x-coordinates, and
// z makes y + z a square and z - y a non-square for each of the eight points.
TEST(FixedBaseTables, EveryWindowMatchesItsBase) {
  for (const Base& b : kBases) {
    const PallasPoint base = group_hash(b.domain, b.msg);
    const FixedBaseTable& t = fixed_base_table(b.id);
    ASSERT_EQ(t.base, base) << b.name;
    ASSERT_EQ(t.windows, b.windows) << b.name;
    Fq offset;  // sum of 2^(3j+1) over the windows before the last
    for (std::size_t j = 0; j + 1 < b.windows; ++j) offset += Fq::from_u64(2) * Fq::from_u64(8).pow({j, 0, 0, 0});
    for (std::size_t w = 0; w < b.windows; ++w) {
      const Fq eight_w = Fq::from_u64(8).pow({w, 0, 0, 0});
      for (std::uint64_t k = 0; k < 8; ++k) {
        const Fq scalar = w + 1 < b.windows ? Fq::from_u64(k + 2) * eight_w : Fq::from_u64(k) * eight_w - offset;
        const AffinePoint m = AffinePoint::of(base.mul(scalar));
        ASSERT_FALSE(m.is_identity()) << b.name << " window " << w << " k " << k;
        EXPECT_EQ(t.points[w][k], m) << b.name << " window " << w << " k " << k;
        EXPECT_EQ(eval(t.coeffs[w], k), m.x) << b.name << " window " << w << " k " << k;
        EXPECT_TRUE((m.y + t.z[w]).is_square()) << b.name << " window " << w << " k " << k;
        EXPECT_FALSE((t.z[w] - m.y).is_square()) << b.name << " window " << w << " k " << k;
      }
    }
  }
}

// The windows sum back to the scalar: [k_0 + 8 k_1 + ...]B for any windows.
TEST(FixedBaseTables, WindowPointsSumToTheScalarMultiple) {
  const FixedBaseTable& t = fixed_base_table(FixedBaseId::spend_auth_g);
  const Limbs scalar = {0x0123456789abcdefULL, 0xfedcba9876543210ULL, 0x1111111111111111ULL, 0x7fffffffffffffffULL};
  PallasPoint sum;
  for (std::size_t w = 0; w < t.windows; ++w) sum += t.points[w][bits(scalar, static_cast<unsigned>(3 * w), 3)].to_point();
  EXPECT_EQ(sum, t.base.mul(Fq::from_limbs_reduced(scalar)));
}

}  // namespace
}  // namespace zuv::orchard::circuit
