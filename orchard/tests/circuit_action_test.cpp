#include "orchard/circuit_action.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "orchard/tests/action_support.hpp"
#include "orchard/tests/circuit_support.hpp"
#include "zk/checker.hpp"
#include "zk/keygen.hpp"
#include "zk/proof_layout.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;

namespace {

using orchard::testing::ActionShape;

ActionPlan honest_plan(const ActionShape& shape, std::uint8_t seed) {
  auto rng = orchard::testing::seeded(seed);
  const ActionShape shapes[1] = {shape};
  const auto st = orchard::testing::statement(shapes, rng);
  const auto v = decode_action(st.instances[0], st.witnesses[0]);
  EXPECT_TRUE(v.has_value());
  return plan_action(*v);
}

TEST(ActionCircuit, HonestActionsSatisfyItAndFitTheFloorPlan) {
  const ActionCircuit& c = ActionCircuit::get();
  const std::vector<ActionShape> shapes = {{}, {0, 0}, {5, 9, 7, Scope::Internal}};
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const ActionPlan plan = honest_plan(shapes[i], static_cast<std::uint8_t>(i + 1));
    EXPECT_EQ(outputs_of(plan), plan.pub) << i;
    const ActionAssignment a = c.synthesize(plan);
    ASSERT_FALSE(a.asg->error()) << a.asg->error()->message;
    const auto fs = zk::Checker(c.cs(), *a.asg).check();
    EXPECT_TRUE(fs.empty()) << i << testing::describe(fs);
    if (i == 0)
      std::printf("rows: left %zu, right %zu, wide %zu from row %zu, range %zu; used %zu of %zu\n", a.rows.left,
                  a.rows.right, a.rows.wide, kWideStart, a.rows.range, a.rows.used, a.asg->usable_rows());
    EXPECT_LE(a.rows.used, a.asg->usable_rows());
    EXPECT_LE(a.rows.left, kWideStart);
    EXPECT_LE(a.rows.right, kWideStart);
  }
}

// The shape the proof's fixed length depends on.
TEST(ActionCircuit, ColumnsQueriesAndDegreeKeepTheLengthBudget) {
  const zk::ConstraintSystem& cs = ActionCircuit::get().cs();
  EXPECT_TRUE(cs.validate().has_value());
  EXPECT_EQ(cs.num_advice(), 11u);
  EXPECT_EQ(cs.num_instance(), 1u);
  EXPECT_EQ(cs.lookups().size(), 3u);
  EXPECT_EQ(cs.equality().size(), 13u);  // a0-a10, the constants, the public inputs
  EXPECT_EQ(cs.permutation_chunks(), 2u);
  EXPECT_LE(cs.degree(), 9u);
  for (const auto& q : cs.queries()) EXPECT_TRUE(q.rotation == 0 || q.rotation == 1) << zk::column_name(q.column);
  const auto& vk = action_proving_key().vk;
  std::printf("fixed columns after selector combining: %zu; degree %u\n", vk.cs.num_fixed(), vk.cs.degree());
  for (std::size_t n = 1; n <= 8; ++n) EXPECT_LE(zk::proof_length(vk, n), 2720 + 2272 * n) << n;
}

// Two actions with different values lay out the same fixed columns,
// selectors and copies: the key's.
TEST(ActionCircuit, LayoutDoesNotDependOnTheWitness) {
  const ActionCircuit& c = ActionCircuit::get();
  const auto a = c.synthesize(honest_plan({}, 11));
  const auto b = c.synthesize(honest_plan({0, 7, 0xffffffffu, Scope::Internal}, 12));
  EXPECT_EQ(zk::structure_digest(*a.asg), zk::structure_digest(*b.asg));
  EXPECT_EQ(zk::structure_digest(*a.asg), action_proving_key().structure);
  EXPECT_EQ(a.rows.used, b.rows.used);
}

// Every advice cell of the action's own regions (its values, the value
// balance's pieces, the flags and the nullifier's scalar), changed alone,
// breaks a gate or a copy.
TEST(ActionCircuit, EachOfTheActionsOwnCellsIsConstrained) {
  const ActionCircuit& c = ActionCircuit::get();
  const auto a = c.synthesize(honest_plan({}, 13));
  zk::Assignment& asg = *a.asg;
  const zk::Checker checker(c.cs(), asg);
  ASSERT_TRUE(checker.check().empty());
  std::size_t checked = 0;
  for (std::size_t r = 0; r < asg.num_regions(); ++r) {
    const std::string& name = asg.region_name(r);
    if (name != "action" && name != "action inputs") continue;
    for (const Cell& cell : asg.region_cells(r)) {
      if (cell.column.kind != zk::ColumnKind::advice) continue;
      const Fp old = asg.value(cell);
      asg.set(cell, old + Fp::one());
      EXPECT_FALSE(checker.recheck({cell}).empty()) << zk::cell_name(c.cs(), cell) << " in " << name;
      asg.set(cell, old);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 14u);
}

}  // namespace
}  // namespace zuv::orchard::circuit
