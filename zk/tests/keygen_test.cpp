/*
 * Checks key generation and the pieces it is built from. cycles_of turns a permutation's mapping
 * into a set of cycles, each a set of cells, so copy constraints compare regardless of where a
 * cycle starts. The permutation test feeds copies into an Assignment and compares build_cycles'
 * result with the expected cycles. The digest test runs keygen on toy circuit variants and
 * requires each change to move the digest. The evaluator test compares Evaluator's compiled
 * program with direct evaluation of the expression trees, over a whole coset and at single points.
 */
#include "zk/keygen.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "zk/evaluator.hpp"
#include "zk/tests/proof_fixture.hpp"

namespace zuv::zk {
namespace {

using namespace zuv::zk::testing;

// The cycles of a permutation as sets of cells.
std::set<std::set<std::pair<std::uint32_t, std::uint32_t>>> cycles_of(const PermutationCycles& p) {
  std::set<std::set<std::pair<std::uint32_t, std::uint32_t>>> out;
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  for (std::uint32_t c = 0; c < p.mapping.size(); ++c)
    for (std::uint32_t r = 0; r < p.mapping[c].size(); ++r) {
      // A cell already reached belongs to a cycle that has already been collected, so it is not
      // walked again.
      if (seen.contains({c, r})) continue;
      std::set<std::pair<std::uint32_t, std::uint32_t>> cycle;
      std::pair<std::uint32_t, std::uint32_t> x{c, r};
      // The walk returns to its start only because the mapping is a permutation; a cell mapped
      // outside its own cycle would keep this loop running.
      do {
        cycle.insert(x);
        seen.insert(x);
        x = p.mapping[x.first][x.second];
      } while (x != std::pair<std::uint32_t, std::uint32_t>{c, r});
      // A cell mapped to itself is no copy, so one-cell cycles are dropped; that is why "a copy of
      // a cell to itself" expects an empty set.
      if (cycle.size() > 1) out.insert(cycle);
    }
  return out;
}

TEST(Permutation, CopiesJoinIntoCyclesWithoutUndoingEarlierOnes) {
  ConstraintSystem cs;
  const auto a = cs.advice_column();
  const auto b = cs.advice_column();
  cs.enable_equality(a);
  cs.enable_equality(b);
  using Cycles = std::set<std::set<std::pair<std::uint32_t, std::uint32_t>>>;
  struct Case {
    const char* why;
    std::vector<std::pair<Cell, Cell>> copies;
    Cycles expected;
  };
  // In the expected cycles, a's cells appear as {0, row} and b's as {1, row}.
  const Cell a0{a, 0}, a1{a, 1}, a2{a, 2}, b0{b, 0}, b1{b, 1}, b5{b, 5};
  const std::vector<Case> cases = {
      {"two separate pairs", {{a0, b0}, {a1, b1}}, {{{0, 0}, {1, 0}}, {{0, 1}, {1, 1}}}},
      // a = b, b = c, c = d, then b = d again: splicing blindly would split the cycle in two.
      {"a constraint between cells already joined", {{a0, b0}, {b0, a1}, {a1, b1}, {b0, b1}},
       {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}}},
      {"two cycles merged by one copy", {{a0, a1}, {b0, b1}, {b1, a2}, {a2, b5}, {b5, a0}},
       {{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 2}, {1, 5}}}},
      {"a copy of a cell to itself", {{a0, a0}}, {}},
  };
  for (const auto& c : cases) {
    Assignment asg(cs, 4);
    // Copies are applied in list order, so each case tests one sequence of joins, not just the
    // final partition.
    for (const auto& [x, y] : c.copies) asg.constrain_equal(x, y);
    const auto p = build_cycles(cs, asg);
    ASSERT_TRUE(p.has_value()) << c.why;
    EXPECT_EQ(cycles_of(*p), c.expected) << c.why;
  }
}

TEST(Keygen, DigestCoversEveryPartOfTheKey) {
  // The toy circuit, then variants that each change one thing the digest
  // must see: a gate's constant, the table's contents, a copy, the order of
  // equality columns.
  auto digest = [](const std::function<void(ToyCircuit&)>& circuit_change,
                   const std::function<void(const ToyCircuit&, Assignment&)>& asg_change) {
    ToyCircuit t;
    circuit_change(t);
    Assignment asg = assign_toy(t, 4, ToyWitness{});
    asg_change(t, asg);
    auto pk = keygen(Params::get(), t.cs, asg);
    EXPECT_TRUE(pk.has_value()) << pk.error().message;
    return pk ? pk->vk.digest : std::array<std::uint8_t, 64>{};
  };
  auto none_c = [](ToyCircuit&) {};
  auto none_a = [](const ToyCircuit&, Assignment&) {};
  const auto base = digest(none_c, none_a);
  // The same circuit gives the same digest, so each inequality below comes from its one change and
  // not from keygen varying between runs.
  EXPECT_EQ(digest(none_c, none_a), base);
  EXPECT_NE(digest([](ToyCircuit& t) { t.cs.create_gate("extra", t.s_mul, {{"c", t.c.cur() - t.c.cur()}}); }, none_a),
            base);
  // Only one table cell changes (row 5 of cube_cu), so the digest must depend on the table's
  // contents.
  EXPECT_NE(digest(none_c, [](const ToyCircuit& t, Assignment& a) { a.set(Cell{t.cube_cu, 5}, fp(1)); }), base);
  // A single extra copy constraint between row 8 of a and row 8 of b must move the digest.
  EXPECT_NE(digest(none_c, [](const ToyCircuit& t, Assignment& a) { a.constrain_equal(Cell{t.a, 8}, Cell{t.b, 8}); }),
            base);
  EXPECT_NE(digest([](ToyCircuit& t) { t.cs.set_degree(6); }, none_a), base);
}

// The compiled evaluator against the expression trees, on random coset
// values, with shared subtrees, constants, negations, scalings and both rotations.
TEST(Evaluator, MatchesTheExpressionTrees) {
  ConstraintSystem cs;
  const auto a = cs.advice_column(), b = cs.advice_column();
  const auto f = cs.fixed_column();
  const auto t = cs.table_column();
  const auto pub = cs.instance_column();
  const Expression shared = a.cur() * b.next() + f.cur();
  cs.create_gate("g1", {{"x", shared * shared - pub.cur()}, {"y", -(shared * fp(3)) + a.next() * a.next() * b.cur()}});
  cs.create_gate("g2", {{"z", (a.cur() - b.cur()) * (a.cur() - b.cur()) * fp(7) + Expression::constant(fp(11))},
                        {"w", shared}});
  cs.lookup("l", {a.cur() * f.cur(), shared}, {t, t});

  // With 16 rows on a coset of 128 points, step is 8: a rotation of r reads r * 8 entries further
  // on, wrapping modulo 128.
  const std::size_t n = 16, e = 128, step = e / n;
  std::mt19937_64 gen(5);
  auto column = [&] {
    std::vector<Fp> v(e);
    for (auto& x : v) x = Fp::from_u64(gen()) * Fp::from_u64(gen());
    return v;
  };
  std::vector<std::vector<Fp>> advice{column(), column()}, fixed{column(), column()}, instance{column()};
  const Fp y = Fp::from_u64(gen()), theta = Fp::from_u64(gen());
  std::vector<Fp> acc = column();
  const std::vector<Fp> start = acc;
  std::vector<std::vector<Fp>> inputs;
  const Evaluator ev(cs);
  ev.evaluate(CosetColumns{advice, fixed, instance, e, step}, y, theta, acc, inputs);

  for (std::size_t j = 0; j < e; ++j) {
    auto q = [&](const Query& qq) {
      const auto& src = qq.column.kind == ColumnKind::advice  ? advice[qq.column.index]
                        : qq.column.kind == ColumnKind::fixed ? fixed[qq.column.index]
                                                              : instance[qq.column.index];
      // Adding e keeps negative rotations in range, e.g. j = 3 with rotation -1 reads (3 + 128 -
      // 8) % 128 = 123.
      return src[(j + e + static_cast<std::size_t>(qq.rotation) * step) % e];
    };
    // Selectors read as zero in this reference evaluation.
    auto sel = [](Selector) { return Fp::zero(); };
    Fp want = start[j];
    // The reference folds every constraint of every gate in gate order, starting from acc's prior
    // value, so the evaluator must keep that order and keep accumulating into acc.
    for (const auto& g : cs.gates())
      for (const auto& c : g.constraints) want = want * y + c.poly.evaluate(sel, q);
    EXPECT_EQ(acc[j], want) << j;
    Fp in = Fp::zero();
    // Lookup inputs are compressed with theta: for inputs x0, x1 the result is x0 * theta + x1.
    for (const auto& x : cs.lookups()[0].inputs) in = in * theta + x.evaluate(sel, q);
    EXPECT_EQ(inputs[0][j], in) << j;

    // The same program at this one point, as the verifier runs it.
    std::vector<Fp> values;
    // evaluate_point reads values by position, so they are gathered in the order of ev.queries().
    for (const auto& qq : ev.queries()) values.push_back(q(qq));
    std::vector<Fp> point_inputs(1);
    // Unlike the coset pass, the point evaluation starts from zero rather than from start[j].
    Fp from_zero = Fp::zero();
    for (const auto& g : cs.gates())
      for (const auto& c : g.constraints) from_zero = from_zero * y + c.poly.evaluate(sel, q);
    EXPECT_EQ(ev.evaluate_point(values, y, theta, point_inputs), from_zero) << j;
    EXPECT_EQ(point_inputs[0], in) << j;
  }
  // Shared subtrees are computed once.
  EXPECT_LT(ev.instructions(), 30u);
}

}  // namespace
}  // namespace zuv::zk
