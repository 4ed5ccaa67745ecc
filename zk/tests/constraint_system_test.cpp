#include "zk/constraint_system.hpp"

#include <gtest/gtest.h>

#include <set>

#include "zk/assignment.hpp"
#include "zk/checker.hpp"
#include "zk/tests/toy_circuit.hpp"

namespace zuv::zk {
namespace {

using testing::fp;

TEST(Expression, DegreeAndEvaluation) {
  ConstraintSystem cs;
  const auto a = cs.advice_column();
  const auto f = cs.fixed_column();
  const auto s = cs.selector();
  const Expression e = s.expr() * (a.cur() * a.next() * fp(3) - f.cur() + fp(2));
  EXPECT_EQ(e.degree(), 3u);
  // a = 4 at rotation 0, 5 at +1, f = 7, s = 1: 3*20 - 7 + 2 = 55.
  const Fp v = e.evaluate([](Selector) { return Fp::one(); },
                          [&](const Query& q) {
                            if (q.column == Column(f)) return fp(7);
                            return q.rotation == 0 ? fp(4) : fp(5);
                          });
  EXPECT_EQ(v, fp(55));
  EXPECT_EQ((-a.cur()).evaluate([](Selector) { return Fp::one(); }, [](const Query&) { return fp(9); }), -fp(9));
  EXPECT_EQ(Expression::constant(fp(5)).degree(), 0u);
}

TEST(Expression, SerialisationTellsTreesApart) {
  ConstraintSystem cs;
  const auto a = cs.advice_column();
  const auto b = cs.advice_column();
  auto bytes = [](const Expression& e) {
    std::vector<std::uint8_t> out;
    e.serialize(out);
    return out;
  };
  // Same value everywhere, different trees: the digest must not mix them up.
  const std::vector<Expression> distinct = {a.cur() * b.cur(), b.cur() * a.cur(), a.cur() * b.next(),
                                            a.cur() + b.cur(), a.cur() - b.cur(), a.cur() * fp(2) * b.cur()};
  for (std::size_t i = 0; i < distinct.size(); ++i)
    for (std::size_t j = 0; j < distinct.size(); ++j)
      EXPECT_EQ(bytes(distinct[i]) == bytes(distinct[j]), i == j) << i << " " << j;
  EXPECT_EQ(bytes(a.cur() * b.cur()), bytes(a.cur() * b.cur()));
}

TEST(ConstraintSystem, ValidationRefusesWhatKeygenCannotProve) {
  struct Case {
    const char* why;
    void (*build)(ConstraintSystem&);
    const char* message;
  };
  const Case cases[] = {
      {"gate reads the previous row",
       [](ConstraintSystem& cs) {
         const auto a = cs.advice_column();
         cs.create_gate("g", cs.selector(), {{"c", a.cur() - a.at(-1)}});
       },
       "rotation -1"},
      {"simple selector inside a lookup",
       [](ConstraintSystem& cs) {
         const auto a = cs.advice_column();
         const auto t = cs.table_column();
         cs.lookup("l", {cs.selector().expr() * a.cur()}, {t});
       },
       "simple selector"},
      {"simple selector not the outer factor",
       [](ConstraintSystem& cs) {
         const auto a = cs.advice_column();
         const auto s = cs.selector();
         cs.create_gate("g", {{"c", s.expr() * a.cur() + a.cur()}});
       },
       "outer factor"},
      {"gate above an explicit degree bound",
       [](ConstraintSystem& cs) {
         const auto a = cs.advice_column();
         cs.set_degree(4);
         cs.create_gate("g", cs.selector(), {{"c", a.cur() * a.cur() * a.cur() * a.cur()}});
       },
       "above the bound 4"},
      {"degree above what the extended domain holds",
       [](ConstraintSystem& cs) {
         const auto a = cs.advice_column();
         Expression e = a.cur();
         for (int i = 0; i < 9; ++i) e = e * a.cur();
         cs.create_gate("g", {{"c", e}});
       },
       "above 9"},
      {"lookup with fewer inputs than table columns",
       [](ConstraintSystem& cs) {
         const auto a = cs.advice_column();
         cs.lookup("l", {a.cur()}, {cs.table_column(), cs.table_column()});
       },
       "1 inputs for 2 table columns"},
      {"lookup into an ordinary fixed column",
       [](ConstraintSystem& cs) {
         const auto a = cs.advice_column();
         cs.lookup("l", {a.cur()}, {cs.fixed_column()});
       },
       "not a table column"},
  };
  for (const auto& c : cases) {
    ConstraintSystem cs;
    c.build(cs);
    const auto r = cs.validate();
    ASSERT_FALSE(r.has_value()) << c.why;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.why << ": " << r.error().message;
  }
  testing::ToyCircuit toy;
  EXPECT_TRUE(toy.cs.validate().has_value());
}

TEST(ConstraintSystem, DegreeAndPermutationChunks) {
  testing::ToyCircuit toy;
  // The range lookup's input q * d has degree 2: 2 + 3 = 5.
  EXPECT_EQ(toy.cs.required_degree(), 5u);
  EXPECT_EQ(toy.cs.permutation_chunk(), 3u);
  EXPECT_EQ(toy.cs.equality().size(), 5u);  // a, b, c, pub, constants
  EXPECT_EQ(toy.cs.permutation_chunks(), 2u);
  EXPECT_EQ(ConstraintSystem::usable_rows(4), 10u);
  EXPECT_EQ(ConstraintSystem::usable_rows(11), 2042u);
}

// The combined circuit, with the combined selector columns filled in, must
// accept and refuse exactly what the original accepts and refuses.
Assignment combined_assignment(const ConstraintSystem::Combined& comb, const Assignment& asg) {
  Assignment out(comb.cs, asg.k(), asg.public_inputs());
  for (std::uint32_t c = 0; c < asg.cs().num_advice(); ++c)
    for (std::size_t r = 0; r < asg.n(); ++r) out.set(Cell{AdviceColumn{c}, r}, asg.value(AdviceColumn{c}, r));
  Region tables = out.region("tables", 0);
  for (std::uint32_t c = 0; c < asg.cs().num_fixed(); ++c) {
    const FixedColumn col{c};
    const auto v = asg.fixed_values(col);
    for (std::size_t r = 0; r < asg.n(); ++r) {
      if (asg.cs().is_table_column(col) && r < asg.usable_rows()) tables.assign_fixed(col, r, v[r]);
      else out.set(Cell{col, r}, v[r]);
    }
  }
  for (std::size_t i = 0; i < comb.selector_columns.size(); ++i)
    for (std::size_t r = 0; r < asg.n(); ++r)
      out.set(Cell{FixedColumn{static_cast<std::uint32_t>(asg.cs().num_fixed() + i)}, r}, comb.selector_columns[i][r]);
  return out;
}

TEST(SelectorCombining, MergesDisjointSelectorsWithinTheDegreeBound) {
  // Four simple selectors: s0, s1, s2 on disjoint rows, s3 on s0's row. Gates
  // of degree 2 under a bound of 4 leave room for three labels per column.
  ConstraintSystem cs;
  const auto a = cs.advice_column();
  const auto b = cs.advice_column();
  std::vector<Selector> s;
  for (int i = 0; i < 4; ++i) s.push_back(cs.selector());
  cs.set_degree(4);
  cs.create_gate("s0", s[0], {{"a=b", a.cur() - b.cur()}});
  cs.create_gate("s1", s[1], {{"a=2b", a.cur() - b.cur() * fp(2)}});
  cs.create_gate("s2", s[2], {{"a=b^2", a.cur() - b.cur() * b.cur()}});
  cs.create_gate("s3", s[3], {{"a=3", a.cur() - fp(3)}});
  const unsigned k = 4;
  Assignment asg(cs, k);
  Region r = asg.region("rows", 0);
  r.assign_advice(a, 0, fp(3)), r.assign_advice(b, 0, fp(3)), r.enable_selector(s[0], 0), r.enable_selector(s[3], 0);
  r.assign_advice(a, 1, fp(8)), r.assign_advice(b, 1, fp(4)), r.enable_selector(s[1], 1);
  r.assign_advice(a, 2, fp(9)), r.assign_advice(b, 2, fp(3)), r.enable_selector(s[2], 2);
  ASSERT_TRUE(check_assignment(cs, asg).has_value());

  const auto comb = cs.combine_selectors(asg.selector_rows());
  ASSERT_TRUE(comb.has_value()) << comb.error().message;
  // s0 and s1 share a column (t of degree 1 under 2 labels: 3); s2 would need
  // 2 + 3 = 5 > 4 and s3 is on s0's row, so s2 and s3 share the second one.
  EXPECT_EQ(comb->cs.num_fixed(), 2u);
  EXPECT_EQ(comb->cs.num_selectors(), 0u);
  for (const auto& g : comb->cs.gates())
    for (const auto& c : g.constraints) EXPECT_LE(c.poly.degree(), 4u) << g.name;

  // A verifier's combining: the same system, without the columns' values.
  const auto bare = cs.combine_selectors(asg.selector_rows(), ConstraintSystem::SelectorValues::left_out);
  ASSERT_TRUE(bare.has_value()) << bare.error().message;
  EXPECT_TRUE(bare->selector_columns.empty());
  EXPECT_EQ(comb->selector_columns.size(), 2u);
  EXPECT_EQ(bare->cs.num_fixed(), comb->cs.num_fixed());
  EXPECT_EQ(bare->cs.queries(), comb->cs.queries());
  ASSERT_EQ(bare->cs.gates().size(), comb->cs.gates().size());
  for (std::size_t g = 0; g < comb->cs.gates().size(); ++g) {
    const auto& want = comb->cs.gates()[g].constraints;
    const auto& got = bare->cs.gates()[g].constraints;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t c = 0; c < want.size(); ++c) EXPECT_EQ(got[c].poly.to_string(), want[c].poly.to_string());
  }

  Assignment merged = combined_assignment(*comb, asg);
  EXPECT_TRUE(check_assignment(comb->cs, merged).has_value());
  // Breaking one row is seen in the combined circuit at the same row.
  for (std::size_t row = 0; row < 3; ++row) {
    Assignment broken = merged;
    broken.set(Cell{a, row}, fp(100));
    const auto f = Checker(comb->cs, broken).check();
    ASSERT_FALSE(f.empty()) << row;
    for (const auto& x : f) EXPECT_EQ(x.row, row);
  }
}

TEST(SelectorCombining, ToyCircuitKeepsItsMeaning) {
  testing::ToyCircuit toy;
  const Assignment asg = testing::assign_toy(toy, 5, {});
  const auto comb = toy.cs.combine_selectors(asg.selector_rows());
  ASSERT_TRUE(comb.has_value()) << comb.error().message;
  // s_mul and s_acc share one column; the two complex selectors get one each.
  EXPECT_EQ(comb->cs.num_fixed(), toy.cs.num_fixed() + 3);
  EXPECT_EQ(comb->cs.degree(), toy.cs.degree());
  const Assignment merged = combined_assignment(*comb, asg);
  const auto r = check_assignment(comb->cs, merged);
  EXPECT_TRUE(r.has_value()) << r.error().message;
}

// The query list is kept as the circuit grows and redone when selectors are
// combined: it must equal a fresh walk over every expression, before and after.
TEST(ConstraintSystem, QueriesFollowTheExpressions) {
  auto walk = [](const ConstraintSystem& cs) {
    std::set<Query> qs;
    auto add = [&](const Query& q) { qs.insert(q); };
    for (const auto& g : cs.gates())
      for (const auto& c : g.constraints) c.poly.for_each_query(add);
    for (const auto& l : cs.lookups()) {
      for (const auto& e : l.inputs) e.for_each_query(add);
      for (const auto& t : l.table) qs.insert(Query{t, 0});
    }
    for (const auto& c : cs.equality()) qs.insert(Query{c, 0});
    return std::vector<Query>(qs.begin(), qs.end());
  };
  testing::ToyCircuit toy;
  EXPECT_EQ(toy.cs.queries(), walk(toy.cs));
  const Assignment asg = testing::assign_toy(toy, 5, {});
  const auto comb = toy.cs.combine_selectors(asg.selector_rows());
  ASSERT_TRUE(comb.has_value()) << comb.error().message;
  const auto after = comb->cs.queries();
  EXPECT_EQ(after, walk(comb->cs));
  // The combined selectors are read from their new fixed columns.
  std::size_t selector_columns = 0;
  for (const auto& q : after)
    if (q.column.kind == ColumnKind::fixed && q.column.index >= toy.cs.num_fixed()) ++selector_columns;
  EXPECT_EQ(selector_columns, 3u);
}

}  // namespace
}  // namespace zuv::zk
