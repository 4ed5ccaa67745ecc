/*
 * Tests the ECC chip's fixed-base multiplications (full-width, base-field and short signed) and
 * its variable-base multiplication against native Pallas arithmetic. Each honest test lays out a
 * batch on a Trial, reads the points back, compares them with PallasPoint results converted by
 * point_of, and requires run.check() to report nothing. Anchoring tests hand a region a witness
 * computed for other inputs, including forged parts of the variable-base run, so the region
 * disagrees only with the input cells it copies. Dishonest cases and mutation sweeps over
 * additions, fixed-base and variable-base layouts must together cover every constraint owned by
 * "ecc".
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "orchard/keys.hpp"
#include "orchard/note.hpp"
#include "orchard/tests/circuit_support.hpp"
#include "orchard/value_commitment.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Fq;
using pasta::Limbs;
using pasta::PallasPoint;

namespace {

using testing::any_names;
using testing::chips;
using testing::Coverage;
using testing::describe;
using testing::Expect;
using testing::kCopy;
using testing::mutation_sweep;
using testing::Trial;

const EccChip& ecc() { return chips().ecc; }

// Limbs are little-endian 64-bit words, so limbs(0, 0, 4) is 4 · 2^128 = 2^130.
Limbs limbs(std::uint64_t l0, std::uint64_t l1 = 0, std::uint64_t l2 = 0, std::uint64_t l3 = 0) {
  return {l0, l1, l2, l3};
}
const Limbs kQMinus1 = {0x8c46eb2100000000ULL, 0x224698fc0994a8ddULL, 0, 0x4000000000000000ULL};
const Limbs kPMinus1 = {0x992d30ed00000000ULL, 0x224698fc094cf91bULL, 0, 0x4000000000000000ULL};
// All bits set except bit 255, that is 2^255 - 1.
const Limbs k2Pow255Minus1 = {~0ULL, ~0ULL, ~0ULL, 0x7fffffffffffffffULL};
const Limbs kRandom = {0x9e3779b97f4a7c15ULL, 0xbf58476d1ce4e5b9ULL, 0x94d049bb133111ebULL, 0x2545f4914f6cdd1dULL};

AffinePoint point_of(const PallasPoint& p) { return AffinePoint::of(p); }
// The multiplier grows with seed (seed 1 gives 7932), so distinct seeds give distinct multiples of
// spend_auth_base.
PallasPoint some_point(std::uint64_t seed) { return spend_auth_base().mul(Fq::from_u64(seed * 7919 + 13)); }

// ---- fixed-base, full width ----

TEST(CircuitEcc, FullWidthFixedBaseMatchesNativeMultiplication) {
  // Each base gets its own Trial. The reference reduces each 256-bit scalar through
  // Fq::from_limbs_reduced, so 2^255 - 1 checks that the circuit reduces the same way.
  const FixedBaseId bases[] = {FixedBaseId::nullifier_k, FixedBaseId::spend_auth_g, FixedBaseId::note_commit_r,
                               FixedBaseId::value_commit_r, FixedBaseId::commit_ivk_r};
  const Limbs scalars[] = {limbs(0), limbs(1), limbs(2), kQMinus1, k2Pow255Minus1, kRandom};
  for (const auto base : bases) {
    Trial run;
    std::vector<std::pair<EccPoint, PallasPoint>> outs;
    for (const Limbs& s : scalars) {
      const EccPoint p = ecc().mul_fixed_full(run.layout(), base, s);
      outs.emplace_back(p, fixed_base_table(base).base.mul(Fq::from_limbs_reduced(s)));
    }
    ASSERT_FALSE(run.asg().error()) << run.asg().error()->message;
    for (std::size_t i = 0; i < outs.size(); ++i)
      EXPECT_EQ(run.value(outs[i].first), point_of(outs[i].second)) << "scalar " << i;
    const auto fs = run.check();
    EXPECT_TRUE(fs.empty()) << describe(fs);
  }
}


// ---- fixed-base, base-field scalar ----

Limbs minus(const Limbs& a, std::uint64_t b) {
  // Subtracts a small b with borrow. For example, minus(2^254, 1) wraps limbs 0 to 2 to all ones
  // while carrying a borrow, then turns limb 3 into 0x3fff..., giving 2^254 - 1. The loop stops as
  // soon as no borrow remains.
  Limbs r = a;
  for (int i = 0; i < 4 && b; ++i) {
    const std::uint64_t prev = r[i];
    r[i] -= b;
    b = prev < b ? 1 : 0;
  }
  return r;
}
const Limbs k2Pow254 = limbs(0, 0, 0, 0x4000000000000000ULL);
const Limbs k2Pow130 = limbs(0, 0, 4);

Fq fq_of(const Limbs& v) { return Fq::from_limbs_reduced(v); }

TEST(CircuitEcc, BaseFieldFixedBaseMatchesNativeMultiplication) {
  // 0, 1, p - 1 and 2^254 (the top bit set, so the canonicity checks bite), 2^254 - 1 (the top
  // bit clear under a full top window), 2^130 - 1, 2^130, 2^130 + 1 (around the alpha_0 bounds).
  const Limbs scalars[] = {limbs(0), limbs(1), kPMinus1, k2Pow254, minus(k2Pow254, 1),
                           minus(k2Pow130, 1), k2Pow130, add256(k2Pow130, limbs(1)), kRandom};
  Trial run;
  std::vector<std::pair<EccPoint, Limbs>> outs;
  for (const Limbs& s0 : scalars) {
    Limbs s = s0;
    // Bit 255 is cleared before reduction; the expected value is the reduced alpha's canonical
    // limbs, not the raw scalar.
    s[3] &= 0x7fffffffffffffffULL;
    const Fp alpha = Fp::from_limbs_reduced(s);
    outs.emplace_back(ecc().mul_fixed_base_field(run.layout(), FixedBaseId::nullifier_k, run.input(alpha)),
                      alpha.to_limbs());
  }
  ASSERT_FALSE(run.asg().error()) << run.asg().error()->message;
  for (const auto& [p, s] : outs)
    EXPECT_EQ(run.value(p), point_of(nullifier_base().base().mul(fq_of(s)))) << Fp::from_limbs_reduced(s).to_limbs()[0];
  const auto fs = run.check();
  EXPECT_TRUE(fs.empty()) << describe(fs);
}

// ---- fixed-base, short signed scalar ----

TEST(CircuitEcc, ShortFixedBaseMatchesSignedValues) {
  const std::uint64_t max = ~0ULL;
  // Pairs of magnitude and sign, covering zero, one with both signs and the u64 maximum with both
  // signs.
  const std::pair<std::uint64_t, int> values[] = {{0, 1}, {1, 1}, {1, -1}, {max, 1}, {max, -1}, {0x0123456789abcdefULL, -1}};
  Trial run;
  std::vector<std::pair<EccPoint, PallasPoint>> outs;
  for (const auto& [m, s] : values) {
    const Cell mc = run.input(Fp::from_u64(m));
    const Cell sc = run.input(s > 0 ? Fp::one() : -Fp::one());
    // The reference negates in Fq, so a sign cell of -1 in Fp must correspond to [-m] in the
    // scalar field.
    const Fq v = s > 0 ? Fq::from_u64(m) : -Fq::from_u64(m);
    outs.emplace_back(ecc().mul_fixed_short(run.layout(), mc, sc), value_commit_v_base().base().mul(v));
  }
  ASSERT_FALSE(run.asg().error()) << run.asg().error()->message;
  for (std::size_t i = 0; i < outs.size(); ++i) EXPECT_EQ(run.value(outs[i].first), point_of(outs[i].second)) << i;
  const auto fs = run.check();
  EXPECT_TRUE(fs.empty()) << describe(fs);
}

// ---- variable base ----

TEST(CircuitEcc, VariableBaseMatchesNativeMultiplication) {
  // k = alpha + t_q crosses 2^254 at alpha = 2^254 - t_q; s = alpha + k_254 2^130 crosses 2^130.
  const Fp at = Fp::from_limbs_reduced(k2Pow254) - t_q();
  const Fp alphas[] = {Fp::zero(),          Fp::one(),
                       Fp::from_u64(2),     Fp::from_limbs_reduced(kPMinus1),
                       Fp::from_limbs_reduced(k2Pow254), at - Fp::one(),
                       at,                  at + Fp::one(),
                       Fp::from_limbs_reduced(minus(k2Pow130, 1)), Fp::from_limbs_reduced(k2Pow130),
                       Fp::from_limbs_reduced(kRandom) };
  const PallasPoint base = some_point(5);
  std::size_t i = 0;
  // Eleven scalars run in batches of seven and then four, each batch on a fresh Trial with its own
  // copy of the base cell.
  while (i < std::size(alphas)) {
    Trial run;  // seven multiplications fit the wide lane
    std::vector<std::pair<EccPoint, Fp>> outs;
    const EccPoint t = run.input_point(point_of(base));
    for (std::size_t n = 0; n < 7 && i < std::size(alphas); ++n, ++i)
      outs.emplace_back(ecc().mul_variable(run.layout(), run.input(alphas[i]), t), alphas[i]);
    ASSERT_FALSE(run.asg().error()) << run.asg().error()->message;
    // The reference multiplies by alpha read as an Fq scalar through its canonical limbs.
    for (const auto& [p, a] : outs) EXPECT_EQ(run.value(p), point_of(base.mul(fq_of(a.to_limbs())))) << a.to_limbs()[0];
    const auto fs = run.check();
    EXPECT_TRUE(fs.empty()) << describe(fs);
  }
}

// ---- anchoring: a region honest for another input must not pass ----

TEST(CircuitEcc, RegionsForOtherInputsAreRefusedByTheirCopies) {
  const AffinePoint p = point_of(some_point(1)), q = point_of(some_point(2)), other = point_of(some_point(3));
  {
    Trial run;
    const EccPoint pc = run.input_point(p), qc = run.input_point(q);
    // The addition witness is computed for other + q while the P cell holds p.
    ecc().add(run.layout(), pc, qc, complete_add_witness(other, q));
    testing::expect_only_copies_fail(run, "complete addition for another P");
  }
  {
    Trial run;
    const EccPoint pc = run.input_point(p), qc = run.input_point(q);
    // The last two arguments give the witnessed points; Q is replaced by other.
    ecc().add_incomplete(run.layout(), pc, qc, p, other);
    testing::expect_only_copies_fail(run, "incomplete addition for another Q");
  }
  {
    Trial run;
    const Fp alpha = Fp::from_u64(123456789), alpha2 = Fp::from_u64(987654321);
    // The cell holds alpha, while the window and canonicity witnesses are both built for alpha2.
    ecc().mul_fixed_base_field(run.layout(), run.input(alpha),
                               fixed_base_witness(FixedBaseId::nullifier_k, alpha2.to_limbs()),
                               base_field_canon_witness(alpha2.to_limbs()));
    testing::expect_only_copies_fail(run, "base-field fixed-base multiplication for another scalar");
  }
  {
    Trial run;
    const Cell m = run.input(Fp::from_u64(1000)), s = run.input(Fp::one());
    // The witness decomposes 1001 while the magnitude cell holds 1000.
    ecc().mul_fixed_short(run.layout(), m, s, fixed_base_short_witness(1001), Fp::one());
    testing::expect_only_copies_fail(run, "short multiplication for another magnitude");
  }
  {
    Trial run;
    const Cell m = run.input(Fp::from_u64(1000)), s = run.input(Fp::one());
    // The magnitude agrees, but the witnessed sign is -1 against a sign cell of +1.
    ecc().mul_fixed_short(run.layout(), m, s, fixed_base_short_witness(1000), -Fp::one());
    testing::expect_only_copies_fail(run, "short multiplication for the other sign");
  }
  {
    Trial run;
    const Fp alpha = Fp::from_limbs_reduced(kRandom);
    const EccPoint t = run.input_point(p);
    // The witness runs the scalar alpha + 1 on the real base.
    ecc().mul_variable(run.layout(), run.input(alpha), t, var_base_witness(alpha + Fp::one(), p));
    testing::expect_only_copies_fail(run, "variable-base multiplication for another scalar");
  }
}

// A base left unbound to its input cell once let a deployed circuit prove
// [ivk] of a point of the prover's choice: every row agreed with the next,
// and nothing tied the run to the input. Here each part of the variable-base
// multiplication runs honestly with another base, everything after it
// consistent with that, and only the copies of the base refuse it.
TEST(CircuitEcc, VariableBasePartsWithAnotherBaseAreRefused) {
  const AffinePoint t = point_of(some_point(7)), other = point_of(some_point(8));
  // An even k = alpha + t_q, so the last step adds -T and depends on the base.
  Fp alpha = Fp::from_limbs_reduced(kRandom);
  // Adding one to alpha flips the parity of alpha + t_q, which makes the sum even.
  if (add256(alpha.to_limbs(), t_q_limbs())[0] & 1) alpha += Fp::one();
  const std::pair<const char*, int> parts[] = {{"incomplete part", 0}, {"complete rounds", 1}, {"last bit", 2}};
  for (const auto& [name, part] : parts) {
    // Exactly one part is recomputed with other. The parts after it are recomputed with t but
    // start from the altered part's output, so every later row is consistent.
    VarBaseWitness w = var_base_witness(alpha, t);
    if (part == 0) var_base_incomplete(w, other);
    if (part <= 1) var_base_rounds(w, part == 1 ? other : t);
    var_base_last_bit(w, part == 2 ? other : t);
    // Guards against a vacuous case: the forged result must differ from the true [alpha]T.
    ASSERT_NE(w.lsb.r, AffinePoint::of(t.to_point().mul(Fq::from_limbs_reduced(alpha.to_limbs())))) << name;
    Trial run;
    const EccPoint tc = run.input_point(t);
    ecc().mul_variable(run.layout(), run.input(alpha), tc, w);
    testing::expect_only_copies_fail(run, std::string("variable base: ") + name + " with another base");
  }
}

// ---- dishonest witnesses, single-cell mutations, coverage ----

FixedBaseWitness recompute_chain(FixedBaseWitness w) {
  const std::size_t n = w.m.size();
  w.acc[1] = w.m[0];
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const CompleteAddWitness c = complete_add_witness(w.m[i], w.acc[i]);
    w.acc[i + 1] = c.r;
  }
  w.last = complete_add_witness(w.m[n - 1], w.acc[n - 1]);
  return w;
}


std::vector<testing::DishonestCase> ecc_dishonest_cases() {
  using testing::DishonestCase;
  const Expect window_range{"fixed-base window", "window range"};
  // Full-width cases use spend_auth_g with kRandom, changed by f before the layout.
  auto full = [](std::function<void(FixedBaseWitness&)> f) {
    return [f](Trial& run) {
      FixedBaseWitness w = fixed_base_witness(FixedBaseId::spend_auth_g, kRandom);
      f(w);
      ecc().mul_fixed_full(run.layout(), w);
    };
  };
  // The alpha cell holds the encoding reduced into Fp, while both witnesses are built from the raw
  // encoding, which may be non-canonical.
  auto base_field = [](const Limbs& encoding, std::function<void(FixedBaseWitness&, BaseFieldCanonWitness&)> tweak =
                                                  [](FixedBaseWitness&, BaseFieldCanonWitness&) {}) {
    return [encoding, tweak](Trial& run) {
      const Cell alpha = run.input(Fp::from_limbs_reduced(encoding));
      FixedBaseWitness w = fixed_base_witness(FixedBaseId::nullifier_k, encoding);
      BaseFieldCanonWitness c = base_field_canon_witness(encoding);
      tweak(w, c);
      ecc().mul_fixed_base_field(run.layout(), alpha, w, c);
    };
  };
  const Limbs p_plus_7 = add256(Fp::modulus, limbs(7));
  const Limbs top_and_140 = add256(k2Pow254, limbs(0, 0, 1ULL << 12));  // 2^254 + 2^140
  const Limbs top_and_131 = add256(k2Pow254, limbs(0, 0, 8));          // 2^254 + 2^131
  const Limbs top_and_252 = add256(k2Pow254, limbs(0, 0, 0, 1ULL << 60));  // 2^254 + 2^252
  const Limbs low_and_255 = add256(limbs(5), limbs(0, 0, 0, 1ULL << 63));  // 5 + 2^255: last window 8
  const AffinePoint t = point_of(some_point(9));
  return {
      // Window 5 eight more and window 6 one less: the same scalar, window 5 out of range.
      {"a window of 8 or more", full([](FixedBaseWitness& w) { w.z[6] -= Fp::one(); }), window_range},
      {"a last window of 8", full([](FixedBaseWitness& w) { w.z[84] = Fp::from_u64(8); }),
       {"fixed-base last window", "window range"}},
      {"a window point from the table of another window",
       full([](FixedBaseWitness& w) {
         // Window 5 receives the point with the same digit from window 6's table, which is still a
         // valid table point, so only the x-from-window check can object.
         w.m[5] = fixed_base_table(FixedBaseId::spend_auth_g).points[6][w.k[5]];
         w = recompute_chain(w);
       }),
       {"fixed-base window", "x from window"}},
      {"a window point with the other y",
       full([](FixedBaseWitness& w) {
         // Negating y keeps the point on the curve and its x unchanged, so only the y sign check
         // can object.
         w.m[5].y = -w.m[5].y;
         w = recompute_chain(w);
       }),
       {"fixed-base window", "y sign"}},
      {"a broken running sum",
       [](Trial& run) {
         const Fp alpha = Fp::from_limbs_reduced(kRandom);
         FixedBaseWitness w = fixed_base_witness(FixedBaseId::nullifier_k, alpha.to_limbs());
         // Raising one running-sum entry breaks its relation to its neighbours while the rest of
         // the witness stays honest.
         w.z[10] += Fp::one();
         ecc().mul_fixed_base_field(run.layout(), run.input(alpha), w, base_field_canon_witness(alpha.to_limbs()));
       },
       {"fixed-base window", "window range"}},
      // 2^255 + 5 as windows k_0..k_83 of 5 and k_84 = 8, the running sum ending in 0.
      {"a base-field scalar whose top window is 8",
       base_field(low_and_255, [](FixedBaseWitness& w, BaseFieldCanonWitness&) { w.z[85] = Fp::zero(); }),
       {"fixed-base last window", "window range"}},
      // 7 + p with its top bit moved into alpha_1, out of the reach of the top-bit checks.
      {"the top bit of 7 + p hidden in alpha_1",
       base_field(p_plus_7,
                  [](FixedBaseWitness&, BaseFieldCanonWitness& c) {
                    c.alpha_1 = Fp::from_u64(4);
                    c.alpha_2 = Fp::zero();
                  }),
       {"base-field scalar canonicity", "alpha_1 range"}},
      {"the scalar 7 encoded as 7 + p", base_field(p_plus_7),
       {"base-field scalar canonicity", "top bit bounds alpha_0 below t_p"}},
      {"a scalar encoded with bit 254 and bit 140", base_field(top_and_140),
       {"base-field scalar canonicity", "top bit bounds alpha_0 to 132 bits"}},
      {"a scalar encoded with bit 254 and bit 131", base_field(top_and_131),
       {"base-field scalar canonicity", "top bit clears bits 130 and 131"}},
      {"a scalar encoded with bits 254 and 252", base_field(top_and_252),
       {"base-field scalar canonicity", "top bit clears alpha_1"}},
      {"a sign of 2",
       [](Trial& run) {
         // A sign cell of 2, with no witness given, leaves only the sign constraint to fail.
         const Cell m = run.input(Fp::from_u64(5)), s = run.input(Fp::from_u64(2));
         ecc().mul_fixed_short(run.layout(), m, s);
       },
       {"fixed-base short sign", "sign is +-1"}},
      {"a magnitude of 2^64",
       [](Trial& run) {
         // 2^64 is one past the largest u64, so the short decomposition needs a top window above
         // one.
         const Fp two64 = pow2(64);
         const Cell m = run.input(two64), s = run.input(Fp::one());
         ecc().mul_fixed_short(run.layout(), m, s,
                               fixed_base_witness(FixedBaseId::value_commit_v, two64.to_limbs()), Fp::one());
       },
       {"fixed-base short top window", "window boolean"}},
      {"a variable-base scalar encoded as alpha + p",
       [t](Trial& run) {
         const Fp alpha = Fp::from_u64(5);
         // k = alpha + t_q + p is a second encoding of the same scalar, above the s bound.
         const Limbs k = add256(add256(alpha.to_limbs(), t_q_limbs()), Fp::modulus);
         const EccPoint tc = run.input_point(t);
         ecc().mul_variable(run.layout(), run.input(alpha), tc, var_base_witness(alpha, t, k));
       },
       {"variable-base overflow", "top bit bounds s"}},
      // For alpha in [p - t_q, p), alpha + t_q wraps: k = alpha + t_q - p (below
      // t_q) gives the same z_0 and [2^254 + k]T is not [alpha]T. Both ends.
      {"k = alpha + t_q - p for alpha = p - t_q + 5",
       [t](Trial& run) {
         const Fp alpha = Fp::from_u64(5) - t_q();
         const EccPoint tc = run.input_point(t);
         // alpha = 5 - t_q, so the wrapped k is exactly 5.
         ecc().mul_variable(run.layout(), run.input(alpha), tc, var_base_witness(alpha, t, from_u64(5)));
       },
       {"variable-base overflow", "bits 130..253 nonzero or s bounded"}},
      {"k = alpha + t_q - p for alpha = p - 1",
       [t](Trial& run) {
         const Fp alpha = -Fp::one();
         const EccPoint tc = run.input_point(t);
         // For alpha = p - 1, the wrapped k is alpha + t_q - p = t_q - 1.
         ecc().mul_variable(run.layout(), run.input(alpha), tc, var_base_witness(alpha, t, (t_q() - Fp::one()).to_limbs()));
       },
       {"variable-base overflow", "bits 130..253 nonzero or s bounded"}},
      {"a point off the curve",
       [t](Trial& run) { ecc().witness_point(run.layout(), {t.x, t.y + Fp::one()}); }, {"witness point", "on curve"}},
      {"the identity where it is not allowed", [](Trial& run) { ecc().witness_point(run.layout(), {}); },
       {"witness point", "on curve"}},
      {"(0, 1) as a point or the identity",
       [](Trial& run) { ecc().witness_point_or_identity(run.layout(), {Fp::zero(), Fp::one()}); },
       {"witness point or identity", "y zero or on curve"}},
      {"(1, 0) as a point or the identity",
       [](Trial& run) { ecc().witness_point_or_identity(run.layout(), {Fp::one(), Fp::zero()}); },
       {"witness point or identity", "x zero or on curve"}},
      {"an incomplete addition of opposite points",
       [t](Trial& run) {
         // b = -t, so the sum is the identity, which incomplete addition cannot produce.
         const EccPoint a = run.input_point(t), b = run.input_point({t.x, -t.y});
         ecc().add_incomplete(run.layout(), a, b);
       },
       {"incomplete addition", "x"}},
  };
}

// Three sweeps over honest layouts (additions, fixed-base and variable-base) add to the dishonest
// cases' coverage before the final full-coverage check.
TEST(CircuitEcc, DishonestWitnessesAndSingleCellChangesFailAndCoverEveryConstraint) {
  Coverage cov(testing::owned("ecc"));
  testing::run_dishonest(ecc_dishonest_cases(), cov);

  const AffinePoint p = point_of(some_point(11)), q = point_of(some_point(12));
  {
    // Additions in every case of the complete formula, and one incomplete addition.
    Trial run;
    const std::size_t first = run.asg().num_regions();
    // Distinct points, doubling, opposite points, the identity on either side and on both; {} is
    // the identity.
    const std::pair<AffinePoint, AffinePoint> adds[] = {
        {p, q}, {p, p}, {p, {p.x, -p.y}}, {{}, q}, {p, {}}, {{}, {}}};
    for (const auto& [a, b] : adds) {
      const EccPoint r = ecc().add(run.layout(), run.input_point(a), run.input_point(b));
      EXPECT_EQ(run.value(r), point_of(a.to_point() + b.to_point()));
    }
    const EccPoint r = ecc().add_incomplete(run.layout(), run.input_point(p), run.input_point(q));
    EXPECT_EQ(run.value(r), point_of(p.to_point() + q.to_point()));
    ecc().witness_point(run.layout(), p);
    ecc().witness_point_or_identity(run.layout(), q);
    // Also covers the identity branch of witness_point_or_identity.
    ecc().witness_point_or_identity(run.layout(), {});
    const auto fs = run.check();
    ASSERT_TRUE(fs.empty()) << describe(fs);
    // The addition sweep must exceed 50 mutations.
    EXPECT_GT(mutation_sweep(run, first, &cov, "additions"), 50u);
  }
  {
    Trial run;
    const std::size_t first = run.asg().num_regions();
    ecc().mul_fixed_full(run.layout(), FixedBaseId::value_commit_r, kRandom);
    ecc().mul_fixed_base_field(run.layout(), FixedBaseId::nullifier_k, run.input(Fp::from_limbs_reduced(kRandom)));
    // This base-field scalar exercises the top-bit canonicity checks that kRandom may leave off.
    ecc().mul_fixed_base_field(run.layout(), FixedBaseId::nullifier_k, run.input(Fp::from_limbs_reduced(kPMinus1)));
    ecc().mul_fixed_short(run.layout(), run.input(Fp::from_u64(0x0123456789abcdefULL)), run.input(-Fp::one()));
    const auto fs = run.check();
    ASSERT_TRUE(fs.empty()) << describe(fs);
    // The fixed-base sweep must exceed 1000 mutations across all four multiplications.
    EXPECT_GT(mutation_sweep(run, first, &cov, "fixed-base"), 1000u);
  }
  {
    // A generic scalar and one with k_254 = 1 (alpha + t_q >= 2^254).
    Trial run;
    const std::size_t first = run.asg().num_regions();
    const EccPoint t = run.input_point(p);
    ecc().mul_variable(run.layout(), run.input(Fp::from_limbs_reduced(kRandom)), t);
    ecc().mul_variable(run.layout(), run.input(Fp::from_limbs_reduced(kPMinus1)), t);
    const auto fs = run.check();
    ASSERT_TRUE(fs.empty()) << describe(fs);
    // The variable-base sweep must exceed 2000 mutations.
    EXPECT_GT(mutation_sweep(run, first, &cov, "variable-base"), 2000u);
  }
  // Fails unless every constraint owned by "ecc" failed in at least one dishonest case or
  // mutation.
  testing::expect_full_coverage(cov);
}

}  // namespace
}  // namespace zuv::orchard::circuit
