#include "orchard/circuit_action.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "orchard/tests/action_support.hpp"
#include "orchard/tests/circuit_support.hpp"
#include "zk/checker.hpp"

namespace zuv::orchard::circuit {
namespace {

using orchard::testing::ActionSpec;

ActionPlan honest_plan(const ActionSpec& spec, std::uint8_t seed) {
  auto rng = orchard::testing::seeded(seed);
  const ActionSpec specs[1] = {spec};
  const auto st = orchard::testing::statement(specs, rng);
  const auto v = decode_action(st.instances[0], st.witnesses[0]);
  EXPECT_TRUE(v.has_value());
  return plan_action(*v);
}

TEST(ActionCircuit, HonestActionsSatisfyItAndFitTheFloorPlan) {
  const ActionCircuit& c = ActionCircuit::get();
  const std::vector<ActionSpec> specs = {{}, {0, 0}, {5, 9, 7, Scope::Internal}};
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const ActionPlan plan = honest_plan(specs[i], static_cast<std::uint8_t>(i + 1));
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

}  // namespace
}  // namespace zuv::orchard::circuit
