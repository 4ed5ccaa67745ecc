#include "orchard/circuit_action.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "orchard/tests/action_support.hpp"
#include "orchard/sinsemilla.hpp"
#include "orchard/tests/circuit_support.hpp"
#include "zk/checker.hpp"
#include "zk/evaluator.hpp"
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

// The key's lookup tables, against their stated entries from the native
// hash: the Sinsemilla table holds (j, x(S(j)), y(S(j))) on row j < 1024, its
// index column doubling as the range table of j; every usable row after the
// entries repeats row 0 (the design's filler), so each lookup's table is
// exactly its entries. A zero filler would add (0, 0, 0), a second point for
// word 0, and the hash would no longer be a function of its message. The
// rows from u on are no table's rows (the lookups are off there).
TEST(ActionCircuit, TheKeysTablesHoldTheirEntriesAndRepeatRowZeroAfterThem) {
  const zk::ProvingKey& pk = action_proving_key();
  const SinsemillaTable& table = ActionCircuit::get().chips().table;
  const std::size_t u = pk.vk.usable_rows(), entries = 1024;
  ASSERT_LT(entries, u);
  std::vector<AffinePoint> s;
  for (std::uint32_t j = 0; j < entries; ++j) s.push_back(AffinePoint::of(sinsemilla_s(j)));
  // Column c's stated value on row j < 1024.
  auto stated = [&](const FixedColumn& c, std::size_t j) -> std::optional<Fp> {
    if (c.index == table.index.index) return Fp::from_u64(j);
    if (c.index == table.x.index) return s[j].x;
    if (c.index == table.y.index) return s[j].y;
    return std::nullopt;
  };
  std::size_t columns = 0;
  for (const auto& lookup : pk.vk.cs.lookups()) {
    SCOPED_TRACE(lookup.name);
    for (const FixedColumn& c : lookup.table) {
      ASSERT_TRUE(stated(c, 0).has_value()) << "a table column of no stated entries: " << c.index;
      const auto& v = pk.fixed_values[c.index];
      ASSERT_GE(v.size(), u);
      std::size_t wrong = 0, zeros = 0;
      for (std::size_t r = 0; r < u; ++r) {
        const Fp want = *stated(c, r < entries ? r : 0);
        if (v[r] != want && ++wrong <= 3) ADD_FAILURE() << "column " << c.index << " row " << r;
        // Zero is a stated entry of the index column alone (j = 0).
        if (v[r].is_zero()) ++zeros;
      }
      EXPECT_EQ(wrong, 0u) << "column " << c.index;
      EXPECT_EQ(zeros, c.index == table.index.index ? 1 + (u - entries) : 0) << "column " << c.index;
      ++columns;
    }
  }
  // The range lookup's index column and both Sinsemilla lookups' three.
  EXPECT_EQ(columns, 7u);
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

// The action key's circuit after selector combining against the circuit as
// written: with random values in every advice and instance cell, every gate
// constraint and lookup input of the combined circuit (reading the key's
// fixed columns) is, on every row, the original's value (reading the
// selectors) times one nonzero constant: combining leaves each selector
// scaled by label * prod (h - label), which keeps exactly the zeros.
TEST(ActionCircuit, TheKeysCombinedSelectorsEqualTheOriginalGatesOnEveryRow) {
  const ActionCircuit& c = ActionCircuit::get();
  const zk::ConstraintSystem& cs = c.cs();
  const zk::ProvingKey& pk = action_proving_key();
  const zk::ConstraintSystem& combined = pk.vk.cs;
  ASSERT_EQ(combined.gates().size(), cs.gates().size());
  ASSERT_EQ(combined.lookups().size(), cs.lookups().size());
  ASSERT_EQ(pk.circuit_fixed, cs.num_fixed());
  const auto a = c.synthesize(honest_plan({}, 14));
  const auto selectors = a.asg->selector_rows();
  const std::size_t n = a.asg->n();
  std::mt19937_64 gen(21);
  auto random_column = [&] {
    std::vector<Fp> v(n);
    for (auto& x : v) x = Fp::from_u64(gen()) * Fp::from_u64(gen());
    return v;
  };
  std::vector<std::vector<Fp>> advice, instance;
  for (std::size_t i = 0; i < cs.num_advice(); ++i) advice.push_back(random_column());
  for (std::size_t i = 0; i < cs.num_instance(); ++i) instance.push_back(random_column());

  std::size_t row = 0;
  auto query = [&](const zk::Query& q) {
    const auto sn = static_cast<std::int64_t>(n);
    const auto r = static_cast<std::size_t>((static_cast<std::int64_t>(row) + q.rotation + sn) % sn);
    switch (q.column.kind) {
      case zk::ColumnKind::advice:
        return advice[q.column.index][r];
      case zk::ColumnKind::instance:
        return instance[q.column.index][r];
      case zk::ColumnKind::fixed:
        return pk.fixed_values[q.column.index][r];
    }
    return Fp::zero();
  };
  auto original_selector = [&](Selector s) { return selectors[s.index][row] ? Fp::one() : Fp::zero(); };
  auto no_selector = [](Selector) {
    ADD_FAILURE() << "a selector left after combining";
    return Fp::zero();
  };
  // Per gate constraint or lookup input: the factor, once a row shows it.
  std::map<std::pair<std::size_t, std::size_t>, Fp> factor;
  std::size_t nonzero = 0, mismatches = 0;
  auto compare = [&](std::pair<std::size_t, std::size_t> key, const Fp& want, const Fp& got, const std::string& what) {
    bool ok = want.is_zero() == got.is_zero();
    if (ok && !want.is_zero()) {
      const auto [it, fresh] = factor.try_emplace(key, got * want.inverse());
      ok = fresh || got == it->second * want;
      ++nonzero;
    }
    if (!ok && ++mismatches <= 5) ADD_FAILURE() << what << " differs on row " << row;
  };
  for (row = 0; row < n; ++row) {
    for (std::size_t g = 0; g < cs.gates().size(); ++g)
      for (std::size_t k = 0; k < cs.gates()[g].constraints.size(); ++k)
        compare({g, k}, cs.gates()[g].constraints[k].poly.evaluate(original_selector, query),
                combined.gates()[g].constraints[k].poly.evaluate(no_selector, query),
                cs.gates()[g].name + " / " + cs.gates()[g].constraints[k].name);
    for (std::size_t l = 0; l < cs.lookups().size(); ++l)
      for (std::size_t i = 0; i < cs.lookups()[l].inputs.size(); ++i)
        compare({cs.gates().size() + l, i}, cs.lookups()[l].inputs[i].evaluate(original_selector, query),
                combined.lookups()[l].inputs[i].evaluate(no_selector, query),
                cs.lookups()[l].name + " input " + std::to_string(i));
  }
  EXPECT_EQ(mismatches, 0u);
  // Every gate constraint the action enables and every lookup input was seen nonzero.
  std::size_t expressions = 0;
  for (const auto& g : cs.gates())
    if (!g.selector || std::ranges::count(selectors[g.selector->index], true) > 0) expressions += g.constraints.size();
  for (const auto& l : cs.lookups()) expressions += l.inputs.size();
  EXPECT_EQ(factor.size(), expressions);
  // Random cells make every enabled constraint nonzero: the comparison saw values, not zeros.
  EXPECT_GT(nonzero, n);
}

// The verifier's compiled program for the action key against the key's
// expression trees, at random query values.
TEST(ActionCircuit, TheKeysCompiledEvaluatorEqualsItsExpressionTrees) {
  const zk::VerifyingKey& vk = action_proving_key().vk;
  const zk::Evaluator own(vk.cs);
  const zk::Evaluator& ev = vk.evaluator ? *vk.evaluator : own;
  const auto queries = ev.queries();
  std::mt19937_64 gen(22);
  auto random = [&] { return Fp::from_u64(gen()) * Fp::from_u64(gen()) + Fp::from_u64(gen()); };
  for (int trial = 0; trial < 4; ++trial) {
    std::map<zk::Query, Fp> at;
    std::vector<Fp> values;
    for (const auto& q : queries) values.push_back(at[q] = random());
    auto query = [&](const zk::Query& q) {
      const auto it = at.find(q);
      EXPECT_NE(it, at.end()) << "the program does not read a query the expressions read";
      return it == at.end() ? Fp::zero() : it->second;
    };
    auto no_selector = [](Selector) { return Fp::zero(); };
    const Fp y = random(), theta = random();
    Fp want = Fp::zero();
    for (const auto& g : vk.cs.gates())
      for (const auto& k : g.constraints) want = want * y + k.poly.evaluate(no_selector, query);
    std::vector<Fp> inputs(vk.cs.lookups().size());
    EXPECT_EQ(ev.evaluate_point(values, y, theta, inputs), want) << trial;
    for (std::size_t l = 0; l < vk.cs.lookups().size(); ++l) {
      Fp in = Fp::zero();
      for (const auto& e : vk.cs.lookups()[l].inputs) in = in * theta + e.evaluate(no_selector, query);
      EXPECT_EQ(inputs[l], in) << vk.cs.lookups()[l].name;
    }
  }
}

}  // namespace
}  // namespace zuv::orchard::circuit
