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
  };
  return open;
}

}  // namespace zuv::orchard::circuit::testing
