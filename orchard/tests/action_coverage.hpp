#pragma once
// Dishonest witnesses of one gadget laid out alone, for the action circuit's
// constraint coverage (ActionCoverage in action_soundness_test.cpp). A family
// of them can live in a file of its own and add itself with
// AddGadgetWitnesses; the coverage test runs every family added.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orchard/circuit_ecc.hpp"
#include "orchard/tests/circuit_support.hpp"

namespace zuv::orchard::circuit::testing {

// Laid out alone, where what the gadget computes is not tied to the rest of
// the statement (a point off the curve is only cells). `build` lays the
// gadget out in the trial and writes what it writes otherwise; it must break
// exactly one constraint.
struct GadgetWitness {
  std::string why;
  std::function<void(Trial&)> build;
};

using GadgetWitnessFamily = std::function<std::vector<GadgetWitness>()>;

inline std::vector<GadgetWitnessFamily>& gadget_witness_families() {
  static std::vector<GadgetWitnessFamily> families;
  return families;
}

// At namespace scope: `const AddGadgetWitnesses added(family);`
struct AddGadgetWitnesses {
  explicit AddGadgetWitnesses(GadgetWitnessFamily f) { gadget_witness_families().push_back(std::move(f)); }
};

// The first row of the region named `name` (a region laid out once in the
// trial); a test failure when there is none.
inline std::size_t region_start(const Trial& run, const std::string& name) {
  std::optional<std::size_t> start;
  for (std::size_t r = 0; r < run.asg().num_regions(); ++r)
    if (run.asg().region_name(r) == name)
      for (const Cell& c : run.asg().region_cells(r))
        if (!start || c.row < *start) start = c.row;
  EXPECT_TRUE(start.has_value()) << "no region " << name;
  return start.value_or(0);
}

// The running points of a fixed-base multiplication from row `from` on (its
// acc[from] as it stands), by the chord and the complete addition, as its
// rows add them: what a prover who changed an earlier row writes after it.
inline void fixed_base_refill(FixedBaseWitness& w, std::size_t from) {
  const std::size_t n = w.m.size();
  for (std::size_t i = from; i + 1 < n; ++i) {
    const AffinePoint& p = w.m[i];
    const AffinePoint& q = w.acc[i];
    const pasta::Fp l = (q.y - p.y) * (q.x - p.x).inverse();
    const pasta::Fp x = l.square() - p.x - q.x;
    w.acc[i + 1] = {x, l * (p.x - x) - p.y};
  }
  w.last = complete_add_witness(w.m[n - 1], w.acc[n - 1]);
}

// A cube root of unity in Fp: (w x, y) is on the curve whenever (x, y) is.
inline pasta::Fp omega() {
  const pasta::Fp root = (-pasta::Fp::from_u64(3)).sqrt_vartime().value();
  return (root - pasta::Fp::one()) * pasta::Fp::from_u64(2).inverse();
}

}  // namespace zuv::orchard::circuit::testing
