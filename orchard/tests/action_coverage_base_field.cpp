// The fixed-base multiplication by a base-field element and its canonicity
// rows: provers whose windows spell alpha + p (or another integer than the
// scalar cell holds) and who write the canonicity cells so that exactly one
// polynomial of the canonicity gate, the copy of the top window into it, or
// the running sum's closing zero stands between them and a result that is
// not [alpha]B.
#include <functional>

#include "orchard/tests/action_coverage.hpp"

namespace zuv::orchard::circuit {
namespace {

using pasta::Fq;

constexpr FixedBaseId kBase = FixedBaseId::nullifier_k;

// [n]B for an integer n below 2^256, as the windows of n add it up.
AffinePoint multiple(const Limbs& n) {
  return AffinePoint::of(fixed_base_table(kBase).base.mul(Fq::from_limbs_reduced(n)));
}

// A scalar small enough that alpha + p keeps bits 130..251 clear
// (t_p + alpha < 2^126), so the non-canonical encoding passes every bound
// the top bit turns on except the one on alpha_0 itself.
const Fp& small_alpha() {
  static const Fp a = Fp::from_u64(0x5eed1234abcdULL) * Fp::from_u64(0x9e3779b9ULL);
  return a;
}

// An integer below 2^252 with its high windows in use.
Limbs wide_alpha_0() {
  Limbs v = (Fp::from_u64(0xc0ffee123ULL) * Fp::from_u64(0x9e3779b97f4a7c15ULL).square().square()).to_limbs();
  v[3] &= (std::uint64_t{1} << 60) - 1;  // bits 252 and up clear
  return v;
}

// A prover's canonicity row: what it writes over the honest decomposition of
// the integer its windows spell.
struct CanonProver {
  const char* why;
  Limbs windows;  // the integer the windows spell (z_0 = it mod p is the scalar cell)
  std::function<void(BaseFieldCanonWitness&, const Fp& alpha)> write;
  bool top_window_cell_zero;  // a8 of the canonicity row holds 0 instead of the copied z_84
};

std::vector<testing::GadgetWitness> base_field_witnesses() {
  std::vector<testing::GadgetWitness> out;
  const Fp a = small_alpha();
  const Limbs a_plus_p = plus_p(a);  // 2^254 + (t_p + a): z_84 = 4, alpha_0 = t_p + a
  // 5 2^252 + b with b < t_p: z_84 = 5, alpha_0 = b; the scalar cell holds it minus p.
  const Limbs five_top = add256(Limbs{0, 0, 0, std::uint64_t{5} << 60}, from_u64(0x1234567));

  const CanonProver provers[] = {
      // alpha + p with the honest decomposition: alpha_2 = 1, alpha_0 = t_p + a,
      // alpha_0' = a + 2^130 (z_13 = 1). The other bounds hold (bits 130..251
      // and alpha_1 are 0); only alpha_2 z_13 = 0 refuses alpha_0 >= t_p.
      {"a base-field scalar's windows spelling alpha + p (alpha_0 = t_p + alpha)", a_plus_p,
       [](BaseFieldCanonWitness&, const Fp&) {}, false},
      // The same windows with alpha_0' written as alpha_0 - t_p = a, 2^130 less
      // than the windows give: its range check (of the value written) ends in
      // z_13 = 0, so the bound below t_p holds and only the polynomial tying
      // alpha_0' to the running sum refuses it.
      {"a base-field scalar spelling alpha + p with alpha_0' 2^130 short", a_plus_p,
       [](BaseFieldCanonWitness& c, const Fp&) { c.alpha_0_prime -= pow2(130); }, false},
      // Windows 5 2^252 + b (b < t_p), decomposed honestly: alpha_2 = 1 and
      // alpha_1 = 1. alpha_0 = b < t_p passes every bound on alpha_0; only
      // alpha_2 alpha_1 = 0 refuses a top window above 4.
      {"a base-field scalar's windows spelling 5 2^252 + b (alpha_1 = 1 under the top bit)", five_top,
       [](BaseFieldCanonWitness&, const Fp&) {}, false},
      // alpha + p with the top window 4 written as alpha_1 = 4, alpha_2 = 0:
      // the top window sums, the top bit is off so no bound applies; only
      // alpha_1's range refuses it.
      {"a base-field scalar spelling alpha + p with its top window as alpha_1 = 4", a_plus_p,
       [](BaseFieldCanonWitness& c, const Fp&) {
         c.alpha_1 = Fp::from_u64(4);
         c.alpha_2 = Fp::zero();
       },
       false},
      // alpha + p with alpha_1 = alpha_2 = 0 against the running sum's z_84 = 4:
      // both in range, no bound on; only the top window's sum refuses it.
      {"a base-field scalar spelling alpha + p with alpha_1 = alpha_2 = 0", a_plus_p,
       [](BaseFieldCanonWitness& c, const Fp&) {
         c.alpha_1 = Fp::zero();
         c.alpha_2 = Fp::zero();
       },
       false},
      // alpha + p with the canonicity row's copy of z_84 written as 0 and
      // alpha_1 = alpha_2 = 0: the row is a consistent decomposition of alpha
      // (alpha_0' = alpha + 2^130 - t_p from the 0 it holds, range-checked as
      // written), so only the copy from the running sum refuses it.
      {"a base-field scalar spelling alpha + p, its canonicity row reading a top window of 0", a_plus_p,
       [](BaseFieldCanonWitness& c, const Fp& alpha) {
         c.alpha_1 = Fp::zero();
         c.alpha_2 = Fp::zero();
         c.alpha_0_prime = alpha + pow2(130) - t_p();
       },
       true},
  };
  for (const CanonProver& p : provers)
    out.push_back({p.why, [p](testing::Trial& run) {
                     const Fp alpha = Fp::from_limbs_reduced(p.windows);
                     // Each prover's windows are a non-canonical encoding of the scalar.
                     ASSERT_NE(alpha.to_limbs(), p.windows);
                     BaseFieldCanonWitness canon = base_field_canon_witness(p.windows);
                     p.write(canon, alpha);
                     const std::size_t start = run.layout().next(Lane::wide);
                     const Cell scalar = run.input(alpha);
                     const EccPoint r = testing::chips().ecc.mul_fixed_base_field(
                         run.layout(), scalar, fixed_base_witness(kBase, p.windows), canon);
                     // The claim the prover gets through: the multiplication of alpha
                     // gives [alpha + p]B (resp. the windows' integer), not [alpha]B.
                     EXPECT_EQ(run.value(r), multiple(p.windows));
                     EXPECT_NE(run.value(r), multiple(alpha.to_limbs()));
                     if (p.top_window_cell_zero) {
                       // The region follows the scalar's input row; its first row's a8 is z_84.
                       const Cell top{testing::chips().advice[8], start + 1};
                       ASSERT_EQ(run.value(top), Fp::from_u64(4));
                       run.asg().set(top, Fp::zero());
                     }
                   }});

  // The running sum closing in z_85 = 3/8 instead of the constant 0: window 84
  // is z_84 - 8 z_85 = 0 while z_84 = 3, and every z_j above it 3 8^(84-j)
  // more, so all windows and points are those of alpha_0 (below 2^252) while
  // z_0 = alpha_0 + 3 2^252. The canonicity row is alpha's honest one (top
  // window 3 = alpha_1, top bit 0); the top window's bound z_84 <= 7 and the
  // last window's range leave 8 z_85 anywhere in -7..7, so only the constant
  // refuses the result [alpha - 3 2^252]B.
  out.push_back({"a base-field multiplication's running sum closing in 3/8 (top window 3 dropped)",
                 [](testing::Trial& run) {
                   const Limbs alpha_0 = wide_alpha_0();
                   FixedBaseWitness w = fixed_base_witness(kBase, alpha_0);
                   const std::size_t n = w.m.size();
                   ASSERT_EQ(n, 85u);
                   Fp step = Fp::from_u64(3);
                   for (std::size_t j = n; j-- > 0; step *= Fp::from_u64(8)) w.z[j] += step;
                   w.z[n] = Fp::from_u64(3) * Fp::from_u64(8).inverse();
                   const Fp alpha = w.z[0];
                   ASSERT_EQ(alpha, Fp::from_limbs_reduced(alpha_0) + Fp::from_u64(3) * pow2(252));
                   const EccPoint r = testing::chips().ecc.mul_fixed_base_field(
                       run.layout(), run.input(alpha), w, base_field_canon_witness(alpha.to_limbs()));
                   EXPECT_EQ(run.value(r), multiple(alpha_0));
                   EXPECT_NE(run.value(r), multiple(alpha.to_limbs()));
                 }});
  return out;
}

const testing::AddGadgetWitnesses added(base_field_witnesses);

}  // namespace
}  // namespace zuv::orchard::circuit
