// What the blinding rows of the committed witness polynomials hold: no
// equation reads them, so only this test sees a prover that leaves them zero
// (its openings would then reveal linear combinations of the witness).
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <string>

#include "zk/proof_layout.hpp"
#include "zk/testing.hpp"
#include "zk/tests/proof_fixture.hpp"
#include "zk/verifier.hpp"

namespace zuv::zk {
namespace {

using namespace zuv::zk::testing;
using K = OpenedPoly::Kind;

// Two proofs of one witness (two instances of the toy circuit, with its
// permutation of two products and its two lookups), from two seeds. Every
// advice column, A', S' and product, per instance:
//   - an advice column's rows below the blinding rows are the witness's, the
//     same in both proofs (A', S' and the products follow the challenges);
//   - its blinding rows are the last t + 1 (row u on: advice, A', S') or the
//     last t (row u + 1 on, row u holding the final product), which is at
//     least what its openings need: one row per point it is opened at, one
//     for the multipoint opening and one more (t >= points + 2);
//   - each blinding value is nonzero, differs between the proofs, and no two
//     of all of them are equal.
struct TwoProofs {
  std::vector<Assignment> asgs;
  Result<RecordedProof> a, b;
};

// Two proofs of one witness from two seeds, recorded.
const TwoProofs& two_proofs() {
  static const TwoProofs proofs = [] {
    const auto& keys = toy_keys(4);
    TwoProofs out{toy_assignments(keys, 2), {}, {}};
    const std::size_t len = proof_length(keys.pk.vk, out.asgs.size());
    SeededRng rng_a(61), rng_b(62);
    out.a = prove_recording_columns(Params::get(), keys.pk, out.asgs, rng_a, len);
    out.b = prove_recording_columns(Params::get(), keys.pk, out.asgs, rng_b, len);
    return out;
  }();
  return proofs;
}

TEST(Blinding, EveryWitnessColumnsBlindingRowsAreFreshNonzeroAndEnoughForItsOpenings) {
  const auto& keys = toy_keys(4);
  const VerifyingKey& vk = keys.pk.vk;
  const auto& [asgs, a, b] = two_proofs();
  ASSERT_TRUE(a.has_value()) << a.error().message;
  ASSERT_TRUE(b.has_value()) << b.error().message;
  // The recorded provers' proofs are real ones.
  EXPECT_TRUE(verify_proof(Params::get(), vk, toy_inputs(asgs), a->proof).has_value());
  EXPECT_TRUE(verify_proof(Params::get(), vk, toy_inputs(asgs), b->proof).has_value());

  const ProofLayout layout = proof_layout(vk, asgs.size());
  const std::size_t witness_polys = layout.run(ProofLayout::Section::random).first;
  ASSERT_EQ(a->committed.size(), witness_polys);
  ASSERT_EQ(b->committed.size(), witness_polys);
  const std::size_t n = vk.n(), u = vk.usable_rows(), t = ConstraintSystem::blinding_rows;

  std::set<std::array<std::uint8_t, 32>> blinding;
  std::size_t blinding_values = 0;
  std::map<K, std::size_t> seen;
  for (const auto& o : layout.polys) {
    if (o.commitment == OpenedPoly::from_key || o.commitment >= witness_polys) continue;
    SCOPED_TRACE(kind_name(o.kind) + " " + std::to_string(o.index) + " of instance " + std::to_string(o.instance));
    ++seen[o.kind];
    const auto& va = a->committed[o.commitment];
    const auto& vb = b->committed[o.commitment];
    ASSERT_EQ(va.size(), n);
    ASSERT_EQ(vb.size(), n);
    const bool product = o.kind == K::permutation || o.kind == K::lookup_product;
    const std::size_t first = product ? u + 1 : u;
    if (o.kind == K::advice) {
      std::size_t same = 0;
      while (same < n && va[same] == vb[same]) ++same;
      EXPECT_EQ(same, u) << "the first row the two proofs differ on";
    }
    const std::size_t rows = n - first;
    EXPECT_EQ(rows, product ? t : t + 1);
    EXPECT_GE(rows, o.rotations.size() + 2) << "opened at " << o.rotations.size() << " points";
    for (std::size_t r = first; r < n; ++r) {
      EXPECT_FALSE(va[r].is_zero()) << "row " << r;
      EXPECT_FALSE(vb[r].is_zero()) << "row " << r;
      EXPECT_NE(va[r], vb[r]) << "row " << r;
      blinding.insert(va[r].to_bytes());
      blinding.insert(vb[r].to_bytes());
      blinding_values += 2;
    }
  }
  EXPECT_EQ(blinding.size(), blinding_values) << "a blinding value repeats";
  // Two instances of 4 advice columns, 2 lookups and 2 permutation products.
  EXPECT_EQ(seen, (std::map<K, std::size_t>{{K::advice, 8},
                                            {K::permutation, 4},
                                            {K::lookup_product, 4},
                                            {K::lookup_input, 4},
                                            {K::lookup_table, 4}}));
}

// The two masking polynomials, drawn by the prover on their coefficients:
// the vanishing argument's random r(X), which hides the quotient's pieces in
// the multipoint opening, and the inner-product opening's s(X), which hides
// the polynomial it opens. No equation reads them either: a prover that
// leaves them zero, draws fewer coefficients or uses the same ones in every
// proof still has its proofs verify. In two proofs of one witness each has
// all its n coefficients nonzero (so its full degree n - 1), each differs
// between the proofs, and no coefficient repeats among the four.
TEST(Blinding, TheMasksOfTheQuotientAndOfTheOpeningAreFreshNonzeroAndOfFullDegree) {
  const std::size_t n = toy_keys(4).pk.vk.n();
  const auto& [asgs, a, b] = two_proofs();
  ASSERT_TRUE(a.has_value()) << a.error().message;
  ASSERT_TRUE(b.has_value()) << b.error().message;
  struct Mask {
    const char* name;
    const std::vector<Fp>& in_a;
    const std::vector<Fp>& in_b;
  };
  std::set<std::array<std::uint8_t, 32>> values;
  for (const Mask& m : {Mask{"r(X)", a->random, b->random}, Mask{"s(X)", a->mask, b->mask}}) {
    SCOPED_TRACE(m.name);
    ASSERT_EQ(m.in_a.size(), n);
    ASSERT_EQ(m.in_b.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_FALSE(m.in_a[i].is_zero()) << "coefficient " << i;
      EXPECT_FALSE(m.in_b[i].is_zero()) << "coefficient " << i;
      EXPECT_NE(m.in_a[i], m.in_b[i]) << "coefficient " << i;
      values.insert(m.in_a[i].to_bytes());
      values.insert(m.in_b[i].to_bytes());
    }
  }
  EXPECT_EQ(values.size(), 4 * n) << "a coefficient repeats";
}

}  // namespace
}  // namespace zuv::zk
