/*
 * Pins down the chips' circuit resources. It measures the rows each gadget takes on each lane,
 * checks the shape of the constraint system, and checks that every gate and lookup belongs to
 * exactly one coverage suite. measure lays out inputs in a fresh Trial, reads each lane's next
 * free row before and after one gadget call, and returns the differences. The table test holds
 * these to budgets and to the floor-plan constants. The column test prints counts, fixes advice,
 * lookup and equality sizes, bounds the degree, combines selectors over a layout using every chip,
 * and allows only rotations 0 and +1.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "orchard/tests/circuit_support.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Fq;
using pasta::Limbs;
using pasta::PallasPoint;

namespace {

using testing::chips;
using testing::cs;
using testing::Trial;

// Rows one gadget consumed on its own lane, on the wide lane and on the range lane.
struct Rows {
  std::size_t lane = 0, wide = 0, range = 0;
};

// Rows one gadget call takes on each lane (its inputs laid out first).
Rows measure(Lane lane, const std::function<void(Trial&)>& inputs, const std::function<void(Trial&)>& gadget) {
  Trial run;
  inputs(run);
  const Layout& l = run.layout();
  // The starting rows are read after the inputs are laid out, so the input rows, which sit on the
  // wide lane, are not counted.
  const std::size_t lane0 = l.next(lane), wide0 = l.next(Lane::wide), range0 = l.next(Lane::range);
  gadget(run);
  EXPECT_FALSE(run.asg().error());
  // Wide is reported as 0 when the gadget's own lane is wide, because that count is already in
  // lane.
  return {l.next(lane) - lane0, lane == Lane::wide ? 0 : l.next(Lane::wide) - wide0, l.next(Lane::range) - range0};
}

// Each chip's rows, printed and held to the floor plan's budgets; the
// constants the action circuit plans with must be what the chips take.
TEST(CircuitRows, EveryChipReportsItsRowsWithinBudget) {
  const Fp a = Fp::from_u64(1234567), b = Fp::from_u64(7654321);
  const AffinePoint t = AffinePoint::of(PallasPoint::generator());
  Cell ca, cb, one;
  EccPoint pt;
  // Writes the new cells into the captured variables. Every measure call gets a fresh Trial, so
  // the gadget lambdas, capturing by reference, see cells from their own Trial.
  auto two_inputs = [&](Trial& run) {
    ca = run.input(a);
    cb = run.input(b);
    one = run.input(Fp::one());
    pt = run.input_point(t);
  };
  struct Row {
    const char* what;
    Rows rows;
    std::size_t budget;  // on the gadget's own lane (the wide lane for ECC)
    // The exact row count the floor plan assumes for this gadget.
    std::size_t expected;
  };
  const Limbs scalar = {5, 6, 7, 8};
  // The order matters: later checks index this table by position (1 base-field, 3 variable-base, 6
  // left Merkle, 9 commit-ivk, 10 left note-commit). Commit-ivk's lane budget is whatever its wide
  // rows leave of 55.
  std::vector<Row> table = {
      {"fixed-base, full width", measure(Lane::wide, two_inputs, [&](Trial& r) { chips().ecc.mul_fixed_full(r.layout(), FixedBaseId::spend_auth_g, scalar); }), 86, kFixedBaseRows},
      {"fixed-base, base field", measure(Lane::wide, two_inputs, [&](Trial& r) { chips().ecc.mul_fixed_base_field(r.layout(), FixedBaseId::nullifier_k, ca); }), 86, kFixedBaseRows},
      {"fixed-base, short", measure(Lane::wide, two_inputs, [&](Trial& r) { chips().ecc.mul_fixed_short(r.layout(), ca, one); }), 86, kFixedBaseShortRows},
      {"variable-base", measure(Lane::wide, two_inputs, [&](Trial& r) { chips().ecc.mul_variable(r.layout(), ca, pt); }), 140, kVarBaseRows},
      {"complete addition", measure(Lane::wide, two_inputs, [&](Trial& r) { chips().ecc.add(r.layout(), pt, pt); }), 2, kAddRows},
      {"witnessed point", measure(Lane::wide, two_inputs, [&](Trial& r) { chips().ecc.witness_point(r.layout(), t); }), 1, kPointRows},
      {"merkle level (left)", measure(Lane::left, two_inputs, [&](Trial& r) { chips().merkle[0].level(r.layout(), 3, ca, b, true); }), 56, kMerkleLevelRows},
      {"merkle level (right)", measure(Lane::right, two_inputs, [&](Trial& r) { chips().merkle[1].level(r.layout(), 3, ca, b, false); }), 56, kMerkleLevelRows},
      {"poseidon", measure(Lane::right, two_inputs, [&](Trial& r) { chips().poseidon.hash(r.layout(), ca, cb); }), 66, kPoseidonRows},
      {"commit-ivk (left)", measure(Lane::left, two_inputs, [&](Trial& r) { chips().commit_ivk.commit(r.layout(), ca, cb, Fq::from_u64(9)); }), 55 - kCommitIvkWideRows, kCommitIvkLaneRows},
  };
  // Two distinct points, 2G and 4G, serve as the note-commit point inputs.
  const AffinePoint gd = AffinePoint::of(PallasPoint::generator().dbl()), pkd = AffinePoint::of(PallasPoint::generator().dbl().dbl());
  for (std::size_t chip : {0u, 1u}) {
    EccPoint g, p;
    // Extends two_inputs with the two points, so the note-commit lambda sees cells from its own
    // Trial.
    auto note_inputs = [&](Trial& run) {
      two_inputs(run);
      g = run.input_point(gd);
      p = run.input_point(pkd);
    };
    table.push_back({chip == 0 ? "note-commit (left)" : "note-commit (right)",
                     measure(chip == 0 ? Lane::left : Lane::right, note_inputs,
                             [&](Trial& r) { chips().note_commit[chip].commit(r.layout(), g, p, ca, ca, cb, Fq::from_u64(3)); }),
                     131, kNoteCommitLaneRows});
  }
  std::printf("%-28s %6s %6s %6s\n", "gadget", "lane", "wide", "a10");
  for (const Row& r : table) {
    const std::size_t own = r.rows.lane;
    std::printf("%-28s %6zu %6zu %6zu\n", r.what, own, r.rows.wide, r.rows.range);
    // The check is both a ceiling and an exact match, so a gadget taking fewer rows than its
    // constant also fails.
    EXPECT_LE(own, r.budget) << r.what;
    EXPECT_EQ(own, r.expected) << r.what;
  }
  // The rows beside each gadget's own lane, as the floor plan counts them.
  EXPECT_EQ(table[1].rows.range, kBaseFieldRangeRows);
  EXPECT_EQ(table[3].rows.range, kVarBaseRangeRows);
  EXPECT_EQ(table[6].rows.range, kMerkleLevelRangeRows);
  // Commit-ivk's wide rows are its own plus one fixed-base multiplication and one addition;
  // note-commit's are the latter two only.
  EXPECT_EQ(table[9].rows.wide, kCommitIvkWideRows + kFixedBaseRows + kAddRows);
  EXPECT_EQ(table[9].rows.range, kCommitIvkRangeRows);
  EXPECT_EQ(table[10].rows.wide, kFixedBaseRows + kAddRows);
  EXPECT_EQ(table[10].rows.range, kNoteCommitRangeRows);
}

TEST(CircuitRows, ColumnsLookupsAndDegreeOfTheChips) {
  const zk::ConstraintSystem& c = cs();
  std::size_t simple = 0;
  // Any selector that is not simple is counted as complex in the printout.
  for (std::size_t i = 0; i < c.num_selectors(); ++i) simple += c.is_simple(static_cast<std::uint32_t>(i)) ? 1 : 0;
  std::printf("advice %zu, fixed %zu (before selectors), simple selectors %zu, complex selectors %zu, lookups %zu, "
              "equality columns %zu, gates %zu, degree %u\n",
              c.num_advice(), c.num_fixed(), simple, c.num_selectors() - simple, c.lookups().size(),
              c.equality().size(), c.gates().size(), c.required_degree());
  EXPECT_EQ(c.num_advice(), 11u);
  EXPECT_EQ(c.lookups().size(), 3u);
  EXPECT_EQ(c.equality().size(), 12u);  // a0-a10 and the constants; the action circuit adds its instance column
  EXPECT_LE(c.required_degree(), 9u);
  // Validation must succeed, and its error message is shown otherwise.
  EXPECT_TRUE(c.validate().has_value()) << c.validate().error().message;
  // Fixed columns after selector combining, for a layout using every chip once.
  Trial run;
  const Cell a = run.input(Fp::from_u64(5)), b = run.input(Fp::from_u64(6));
  const EccPoint g = run.input_point(AffinePoint::of(PallasPoint::generator()));
  chips().ecc.mul_fixed_full(run.layout(), FixedBaseId::spend_auth_g, {1, 2, 3, 4});
  chips().ecc.mul_fixed_base_field(run.layout(), FixedBaseId::nullifier_k, a);
  chips().ecc.mul_fixed_short(run.layout(), a, run.input(Fp::one()));
  chips().ecc.mul_variable(run.layout(), a, g);
  chips().ecc.witness_point_or_identity(run.layout(), {});
  // This layout also uses witness_point_or_identity and add_incomplete, so their selectors take
  // part in combining as well.
  chips().ecc.add_incomplete(run.layout(), g, chips().ecc.witness_point(run.layout(), AffinePoint::of(PallasPoint::generator().dbl())));
  chips().poseidon.hash(run.layout(), a, b);
  for (std::size_t i : {0u, 1u}) {
    chips().merkle[i].level(run.layout(), 1, a, Fp::from_u64(7), i == 1);
    chips().note_commit[i].commit(run.layout(), g, g, a, a, b, Fq::from_u64(9));
  }
  chips().commit_ivk.commit(run.layout(), a, b, Fq::from_u64(9));
  ASSERT_FALSE(run.asg().error()) << run.asg().error()->message;
  // Combining uses the rows where each selector is on, so its result depends on this particular
  // layout.
  const auto combined = c.combine_selectors(run.asg().selector_rows());
  ASSERT_TRUE(combined.has_value()) << combined.error().message;
  std::printf("fixed columns after selector combining: %zu (%zu for selectors)\n", combined->cs.num_fixed(),
              combined->selector_columns.size());
  // Columns from num_fixed onward are the ones combining added, printed by name.
  for (std::size_t i = c.num_fixed(); i < combined->cs.num_fixed(); ++i)
    std::printf("  %s\n", combined->cs.name_of(zk::FixedColumn{static_cast<std::uint32_t>(i)}).c_str());
  // Rotations 0 and +1 only.
  for (const auto& q : c.queries()) EXPECT_TRUE(q.rotation == 0 || q.rotation == 1) << zk::column_name(q.column);
}

// Every gate and lookup of the chips belongs to the coverage check of exactly
// one gadget suite, so "every constraint fails somewhere" leaves none out.
TEST(CircuitRows, EveryGateAndLookupHasOneCoverageSuite) {
  // Counts how many suites claim each name; a name claimed twice reaches 2 and fails below.
  std::map<std::string, int> owners;
  for (const auto& suite : testing::kSuites) {
    const auto o = testing::owned(suite);
    for (const auto& g : o.gates) ++owners["gate " + g];
    for (const auto& l : o.lookups) ++owners["lookup " + l];
  }
  std::set<std::string> present;
  for (const auto& g : cs().gates()) present.insert("gate " + g.name);
  for (const auto& l : cs().lookups()) present.insert("lookup " + l.name);
  // operator[] inserts 0 for a gate or lookup that no suite owns, which then fails the equality.
  for (const auto& p : present) EXPECT_EQ(owners[p], 1) << p;
  // The opposite direction: a suite must not name a gate or lookup that the system lacks.
  for (const auto& [name, n] : owners) EXPECT_TRUE(present.contains(name)) << name << " is not in the constraint system";
}

}  // namespace
}  // namespace zuv::orchard::circuit
