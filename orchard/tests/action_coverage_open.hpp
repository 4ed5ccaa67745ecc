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
      "gate note-commit g / g",
      "gate note-commit g / g_0 boolean",
      "gate note-commit h / h",
      "gate note-commit h / h_1 boolean",
      "gate note-commit psi / decomposition",
      "gate note-commit psi / g_1 g_2 prime",
      "gate note-commit psi / top bit bounds g below 2^130",
      "gate note-commit psi / top bit bounds g_1 g_2 below t_p",
      "gate note-commit psi / top bit clears h_0",
      "gate note-commit rho / decomposition",
      "gate note-commit rho / e_1 f prime",
      "gate note-commit rho / top bit bounds e_1 f below t_p",
      "gate note-commit rho / top bit bounds f below 2^130",
      "gate note-commit y / j",
      "gate note-commit y / j prime",
      "gate note-commit y / k_3 boolean",
      "gate note-commit y / top bit bounds j below t_p",
      "gate note-commit y / top bit clears k_2",
  };
  return open;
}

}  // namespace zuv::orchard::circuit::testing
