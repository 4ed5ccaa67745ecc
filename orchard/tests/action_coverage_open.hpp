#pragma once
// The constraints of the action circuit that no dishonest witness of the
// coverage test breaks alone yet: each still needs one (written as a prover
// would, like those of coverage_witnesses in action_soundness_test.cpp) or a
// reason in its table of redundant constraints. The coverage test fails when
// a constraint that is on neither list is broken alone by no witness (a new
// gate, copy or constant comes with its witness), and when one of these is
// covered (take it off): the list only shrinks.
#include <set>
#include <string>

namespace zuv::orchard::circuit::testing {

inline const std::set<std::string>& coverage_still_open() {
  static const std::set<std::string> open = {
      "copy into base-field scalar canonicity a8 [ecc q_fb_canon]",
      "copy into fixed-base multiplication by a base-field element a9 [below ecc q_add,ecc q_fb_last] from a constant",
      "copy into merkle decomposition a0 [below merkle q_decompose]",
      "copy into merkle decomposition a3 [merkle q_decompose]",
      "copy into merkle decomposition a4 [merkle q_decompose]",
      "copy into sinsemilla hash a0",
      "copy into variable-base bits a1 [ecc q_vb_bits]",
      "copy into variable-base bits a4 [ecc q_vb_bits]",
      "copy into variable-base incomplete a2 [ecc q_vb_last_lo]",
      "copy into variable-base overflow a1 [ecc q_vb_overflow]",
      "copy into variable-base overflow a2 [ecc q_vb_overflow]",
      "copy into variable-base overflow a3 [ecc q_vb_overflow]",
      "gate base-field scalar canonicity / alpha_0 prime",
      "gate base-field scalar canonicity / alpha_1 range",
      "gate base-field scalar canonicity / top bit bounds alpha_0 below t_p",
      "gate base-field scalar canonicity / top bit bounds alpha_0 to 132 bits",
      "gate base-field scalar canonicity / top bit clears alpha_1",
      "gate base-field scalar canonicity / top bit clears bits 130 and 131",
      "gate base-field scalar canonicity / top window",
      "gate commit-ivk canonicity / a prime",
      "gate commit-ivk canonicity / ak",
      "gate commit-ivk canonicity / ak top bit bounds a below 2^130",
      "gate commit-ivk canonicity / ak top bit bounds a below t_p",
      "gate commit-ivk canonicity / ak top bit clears b_0",
      "gate commit-ivk canonicity / b",
      "gate commit-ivk canonicity / b_2 c prime",
      "gate commit-ivk canonicity / d",
      "gate commit-ivk canonicity / nk",
      "gate commit-ivk canonicity / nk top bit bounds b_2 c below t_p",
      "gate commit-ivk canonicity / nk top bit bounds c below 2^130",
      "gate merkle decomposition / left",
      "gate merkle decomposition / level",
      "gate merkle decomposition / middle piece",
      "gate merkle decomposition / right",
      "gate note-commit b / b",
      "gate note-commit b / b_1 boolean",
      "gate note-commit b / b_2 boolean",
      "gate note-commit d / d",
      "gate note-commit d / d_0 boolean",
      "gate note-commit d / d_1 boolean",
      "gate note-commit e / e",
      "gate note-commit value / decomposition",
      "gate note-commit x(g_d) / decomposition",
      "gate note-commit x(g_d) / top bit bounds a below 2^130",
      "gate note-commit x(g_d) / top bit bounds a below t_p",
      "gate note-commit x(pk_d) / b_3 c prime",
      "gate note-commit x(pk_d) / decomposition",
      "gate note-commit x(pk_d) / top bit bounds b_3 c below t_p",
      "gate note-commit x(pk_d) / top bit bounds c below 2^130",
      "gate sinsemilla initial y / y of Q",
      "gate sinsemilla step / lambda2 squared",
      "gate variable-base complete-round bits / y of +-T for bit 1",
      "gate variable-base complete-round bits / y of +-T for bit 2",
      "gate variable-base complete-round bits / y of +-T for bit 3",
      "gate variable-base overflow / recovered scalar",
      "gate variable-base overflow / top bit bounds s",
      "gate variable-base overflow / top bit leaves bits 130..253 zero",
      "gate witness point / on curve",
  };
  return open;
}

}  // namespace zuv::orchard::circuit::testing
