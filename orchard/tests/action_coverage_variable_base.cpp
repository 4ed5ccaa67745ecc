// Dishonest witnesses of the variable-base multiplication laid out alone for
// the overflow row, the complete rounds' y of +-T and the copies that carry
// the running sum z from one part of the multiplication to the next: each
// claims [alpha]T for an alpha the points do not multiply by.
#include <optional>
#include <string>
#include <vector>

#include "orchard/tests/action_coverage.hpp"

namespace zuv::orchard::circuit {
namespace {

using testing::GadgetWitness;

Cell at(const testing::Trial& run, const std::string& region, std::size_t column, std::size_t row) {
  return Cell{testing::chips().advice.at(column), testing::region_start(run, region) + row};
}

// [alpha]T as the statement reads it: alpha taken modulo q.
AffinePoint claimed(const AffinePoint& t, const Fp& alpha) {
  return AffinePoint::of(t.to_point().mul(Fq::from_limbs_reduced(alpha.to_limbs())));
}

// Lays the multiplication out with `alpha` in the input cell and the
// overflow row (w.alpha must be it).
void lay_out(testing::Trial& run, const AffinePoint& t, const VarBaseWitness& w) {
  const Cell alpha = run.input(w.alpha);
  const EccPoint base = run.input_point(t);
  testing::chips().ecc.mul_variable(run.layout(), alpha, base, w);
}

std::vector<GadgetWitness> variable_base_witnesses() {
  std::vector<GadgetWitness> out;
  const AffinePoint t = AffinePoint::of(PallasPoint::generator().mul(Fq::from_u64(0xc0de)));
  const Fp spread = Fp::from_u64(0x9e3779b97f4a7c15ULL).square();  // about 2^127
  const std::string over = "variable-base overflow";

  // The overflow row with the 255 bits k of the running sum another integer
  // than alpha + t_q, and the row's own cells as the prover writes them:
  // - k = alpha + 1 + t_q (the bits of alpha + 1), the row honest for
  //   alpha: z_0 is alpha + 1 + t_q, so only the recovered scalar refuses;
  // - k = alpha + t_q + p for alpha + t_q + t_p < 2^130: k_254 = 1 and bits
  //   130..253 zero, z_0 = alpha + t_q, s = alpha + 2^130 at or above 2^130,
  //   so only the bound on s refuses (its range check is not strict);
  // - k = alpha + t_q + p for alpha = p - 2^130 + 5, which is
  //   2^255 - 2^130 + 2 t_p + t_q + 5: k_254 = 1 with bits 130..253 all
  //   set, s = alpha + 2^130 = 5 below 2^130, z_0 = alpha + t_q: only the
  //   bits 130..253 polynomial refuses;
  //   with the row's z_130 written 2^124, only its copy from the running sum;
  //   with the row's k_254 written 0 (s = alpha, eta = 1 / z_130), only its
  //   copy from z_254.
  // With k = alpha + t_q + p the points are [alpha + p]T, not [alpha]T.
  {
    struct Over {
      const char* what;
      Fp alpha;
      bool plus_p;  // k = alpha + t_q + p, else k = alpha + 1 + t_q
      std::optional<Fp> z130, k254;  // the overflow row's cells, when not the running sum's
    };
    const Fp wrap = Fp::from_u64(5) - pow2(130);
    const Over cases[] = {
        {"the bits of alpha + 1 + t_q", spread * Fp::from_u64(0x5eed), false, std::nullopt, std::nullopt},
        {"k = alpha + t_q + p, s not below 2^130", spread, true, std::nullopt, std::nullopt},
        {"k = alpha + t_q + p with bits 130..253 set", wrap, true, std::nullopt, std::nullopt},
        {"k = alpha + t_q + p with bits 130..253 set, the row's z_130 as 2^124", wrap, true, pow2(124),
         std::nullopt},
        {"k = alpha + t_q + p with bits 130..253 set, the row's k_254 as 0", wrap, true, std::nullopt, Fp::zero()},
    };
    for (const Over& c : cases)
      out.push_back({std::string("the variable-base overflow row with ") + c.what, [t, c, over](testing::Trial& run) {
                       const Limbs k = c.plus_p ? add256(add256(c.alpha.to_limbs(), t_q_limbs()), Fp::modulus)
                                                : add256((c.alpha + Fp::one()).to_limbs(), t_q_limbs());
                       ASSERT_FALSE(bit(k, 255)) << "k does not fit 255 bits";
                       VarBaseWitness w = var_base_witness(c.alpha, t, k);
                       ASSERT_NE(w.lsb.r, claimed(t, c.alpha)) << "the bits spell alpha after all";
                       const Fp k254 = c.k254.value_or(w.z[254]);
                       const Fp z130 = c.z130.value_or(w.z[130]);
                       w.s = c.alpha + k254 * pow2(130);
                       w.eta = z130.is_zero() ? Fp::zero() : z130.inverse();
                       lay_out(run, t, w);
                       if (c.z130) run.asg().set(at(run, over, 2, 0), *c.z130);
                       if (c.k254) run.asg().set(at(run, over, 3, 0), *c.k254);
                     }});
  }

  // Two readers of one running-sum value z_b disagree by one: the later
  // reader and every z_j below it are 2^(b - j) more, so every digit keeps
  // its value (z_j - 2 z_(j+1) is the same) and the points stay [alpha]T,
  // while z_0 ends 2^b more and the overflow row accepts alpha + 2^b. Only
  // the copy between the two readers refuses: the lo half's first z_130
  // against the hi half's last, the bits row's z_4 against the incomplete
  // rows' end, the last-bit row's z_1 against the bits row's, and the
  // overflow row's z_0 against the last-bit row's.
  {
    struct Shift {
      const char* what;
      unsigned b;
      const char* region;
      std::size_t column, row;  // the later reader of z_b
    };
    const Shift cases[] = {
        {"the lo half starting from z_130 + 1", 130, "variable-base incomplete", 6, 1},
        {"the bits row reading z_4 + 1", 4, "variable-base bits", 1, 0},
        {"the last-bit row reading z_1 + 1", 1, "variable-base complete rounds and last bit", 9, 6},
        {"the overflow row reading z_0 + 1", 0, "variable-base overflow", 1, 0},
    };
    for (const Shift& c : cases)
      out.push_back({std::string("a variable-base running sum with ") + c.what, [t, c, spread](testing::Trial& run) {
                       const Fp alpha = spread * Fp::from_u64(0xfade);
                       VarBaseWitness w = var_base_witness(alpha, t);
                       ASSERT_FALSE(bit(w.k, 254)) << "the overflow row below assumes k_254 = 0";
                       for (unsigned j = 0; j < c.b; ++j) w.z[j] += pow2(c.b - j);
                       w.alpha = alpha + pow2(c.b);
                       w.s = w.alpha;
                       ASSERT_NE(w.lsb.r, claimed(t, w.alpha));
                       lay_out(run, t, w);
                       const Cell z = at(run, c.region, c.column, c.row);
                       run.asg().set(z, run.value(z) + Fp::one());
                     }});
  }

  // The complete round of bit i adding (x_T, -(2 k_i - 1) y_T): the bits row
  // holds that y, the round reads it through its copy, and the round and all
  // after it are computed from it. The running sum and the overflow row are
  // honest, and the points are [alpha -+ 2^(i+1)]T: only the bits row's
  // polynomial tying that y to the digit and y_T refuses.
  for (unsigned flip = 0; flip < 3; ++flip)
    out.push_back({"a variable-base complete round of bit " + std::to_string(3 - flip) +
                       " adding -(+-T) with the bits row's y saying so",
                   [t, flip, spread](testing::Trial& run) {
                     const Fp alpha = spread * Fp::from_u64(0xbeef);
                     VarBaseWitness w = var_base_witness(alpha, t);
                     AffinePoint a = w.a_lo_out;
                     for (unsigned r = 0; r < 3; ++r) {
                       w.round_t[r] = t;
                       w.y_p[r] = bit(w.k, 3 - r) ? t.y : -t.y;
                       if (r == flip) w.y_p[r] = -w.y_p[r];
                       w.round_first[r] = complete_add_witness({t.x, w.y_p[r]}, a);
                       w.round_second[r] = complete_add_witness(a, w.round_first[r].r);
                       a = w.round_second[r].r;
                     }
                     var_base_last_bit(w, t);
                     ASSERT_NE(w.lsb.r, claimed(t, alpha));
                     lay_out(run, t, w);
                   }});
  return out;
}

const testing::AddGadgetWitnesses added(variable_base_witnesses);

}  // namespace
}  // namespace zuv::orchard::circuit
