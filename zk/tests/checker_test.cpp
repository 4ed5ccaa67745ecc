#include "zk/checker.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>

#include "zk/keygen.hpp"
#include "zk/params.hpp"
#include "zk/tests/toy_circuit.hpp"

namespace zuv::zk {
namespace {

using testing::assign_toy;
using testing::fp;
using testing::ToyCells;
using testing::ToyCircuit;
using testing::ToyWitness;

using Key = std::tuple<Failure::Kind, std::string, std::string, std::size_t, std::string>;

std::set<Key> keys(const std::vector<Failure>& fs) {
  std::set<Key> out;
  for (const auto& f : fs) out.emplace(f.kind, f.gate, f.constraint, f.row, f.region);
  return out;
}

void add(Assignment& asg, const Cell& c, std::uint64_t delta) { asg.set(c, asg.value(c) + fp(delta)); }

TEST(Checker, HonestToyPassesWithTheMultiplicationAnywhere) {
  ToyCircuit toy;
  for (unsigned k : {4u, 11u}) {
    const std::size_t u = ConstraintSystem::usable_rows(k);
    for (std::size_t row : {std::size_t{0}, u / 2, u - 1}) {
      ToyWitness w;
      w.mul_row = row;
      w.r = ToyCircuit::range_size(k) - 1;
      const Assignment asg = assign_toy(toy, k, w);
      ASSERT_FALSE(asg.error()) << asg.error()->message;
      const auto r = check_assignment(toy.cs, asg);
      EXPECT_TRUE(r.has_value()) << "k " << k << " row " << row << ": " << r.error().message;
    }
  }
}

TEST(Checker, NamesEachBrokenRule) {
  ToyCircuit toy;
  const unsigned k = 4;
  const std::size_t u = ConstraintSystem::usable_rows(k);
  struct Case {
    const char* why;
    std::size_t mul_row;
    std::function<void(Assignment&, const ToyCells&)> mutate;
    std::set<Key> expected;
  };
  using K = Failure::Kind;
  const std::vector<Case> cases = {
      {"gate on the first usable row", 0, [](Assignment& a, const ToyCells& c) { add(a, c.mul_b, 1); },
       {{K::gate, "mul", "product", 0, "mul"}}},
      {"gate on a middle row", 5, [](Assignment& a, const ToyCells& c) { add(a, c.mul_b, 1); },
       {{K::gate, "mul", "product", 5, "mul"}}},
      {"gate on the last usable row", u - 1, [](Assignment& a, const ToyCells& c) { add(a, c.mul_b, 1); },
       {{K::gate, "mul", "product", u - 1, "mul"}}},
      {"second constraint of a two-row gate, reading the next row", 0,
       [](Assignment& a, const ToyCells& c) { add(a, c.acc_c1, 1); },
       {{K::gate, "acc", "carry", 1, "acc"}, {K::copy, "", "", 1, "acc"}}},
      {"copy between regions, everything else consistent", 0,
       [](Assignment& a, const ToyCells& c) {
         add(a, c.acc_a0, 1);
         add(a, c.acc_a1, 1);
         add(a, Cell{InstanceColumn{0}, 1}, 1);
       },
       {{K::copy, "", "", 0, "mul"}}},
      {"copy to the instance column", 0,
       [](Assignment& a, const ToyCells&) { add(a, Cell{InstanceColumn{0}, 0}, 1); },
       {{K::copy, "", "", 0, "mul"}}},
      {"range input outside the table", 0,
       [](Assignment& a, const ToyCells& c) { a.set(c.range_d, fp(ToyCircuit::range_size(4))); },
       {{K::lookup, "range", "", 1, "range check"}}},
      {"range input found only in a blinding row of the table", 0,
       [u](Assignment& a, const ToyCells& c) {
         a.set(Cell{FixedColumn{0}, u + 2}, fp(5000));
         a.set(c.range_d, fp(5000));
       },
       {{K::lookup, "range", "", 1, "range check"}}},
      {"one element of a three-column tuple", 0, [](Assignment& a, const ToyCells& c) { add(a, c.cube_c, 1); },
       {{K::lookup, "cube", "", 3, "cube"}}},
  };
  for (const auto& c : cases) {
    ToyWitness w;
    w.mul_row = c.mul_row;
    ToyCells cells;
    Assignment asg = assign_toy(toy, k, w, &cells);
    ASSERT_TRUE(check_assignment(toy.cs, asg).has_value()) << c.why;
    c.mutate(asg, cells);
    EXPECT_EQ(keys(Checker(toy.cs, asg).check()), c.expected) << c.why;
  }
}

TEST(Checker, ReportNamesRegionGateConstraintRowAndCells) {
  ToyCircuit toy;
  ToyCells cells;
  ToyWitness w;
  w.mul_row = 4;
  Assignment asg = assign_toy(toy, 4, w, &cells);
  asg.set(cells.mul_b, fp(6));
  const auto r = check_assignment(toy.cs, asg);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "gate \"mul\" constraint \"product\" is not satisfied in region \"mul\" at row 4 "
            "(advice 0 (a) row 4 = 3, advice 1 (b) row 4 = 6, advice 2 (c) row 4 = 15)");
}

// For every cell the toy assigns, changed alone, the incremental check finds
// exactly what the full check finds; put back, it finds nothing.
TEST(Checker, IncrementalAgreesWithTheFullCheckForEveryCell) {
  ToyCircuit toy;
  const unsigned k = 4;
  Assignment asg = assign_toy(toy, k, {});
  const Checker ch(toy.cs, asg);
  std::vector<Cell> cells;
  for (std::size_t r = 0; r < asg.num_regions(); ++r)
    for (const auto& c : asg.region_cells(r))
      if (c.column.kind == ColumnKind::advice) cells.push_back(c);
  cells.push_back(Cell{toy.pub, 0});
  cells.push_back(Cell{toy.pub, 1});
  ASSERT_GE(cells.size(), 12u);
  for (const auto& cell : cells) {
    const Fp old = asg.value(cell);
    asg.set(cell, old + fp(1));
    const auto full = keys(ch.check());
    const auto inc = keys(ch.recheck({cell}));
    EXPECT_FALSE(full.empty()) << cell_name(toy.cs, cell) << " is free";
    EXPECT_EQ(inc, full) << cell_name(toy.cs, cell);
    asg.set(cell, old);
    EXPECT_TRUE(ch.recheck({cell}).empty()) << cell_name(toy.cs, cell);
  }
  // A changed table cell re-reads the whole table.
  const Cell table_cell{toy.range, 9};
  asg.set(table_cell, fp(700));
  asg.set(Cell{toy.d, 1}, fp(9));
  EXPECT_EQ(keys(ch.recheck({table_cell})), (std::set<Key>{{Failure::Kind::lookup, "range", "", 1, "range check"}}));
}

TEST(Checker, ActiveGateMustNotReadUnassignedOrBlindingRows) {
  ConstraintSystem cs;
  const auto a = cs.advice_column();
  const auto s = cs.selector();
  cs.create_gate("step", s, {{"a' = a", a.next() - a.cur()}});
  const unsigned k = 4;
  const std::size_t u = ConstraintSystem::usable_rows(k);
  {
    Assignment asg(cs, k);
    Region r = asg.region("half", 2);
    r.assign_advice(a, 0, Fp::zero());  // row 3 is never assigned, though zero
    r.enable_selector(s, 0);
    const auto f = Checker(cs, asg).check();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].kind, Failure::Kind::unassigned);
    EXPECT_EQ(f[0].row, 2u);
    EXPECT_EQ(f[0].cells, std::vector<Cell>{(Cell{a, 3})});
  }
  {
    Assignment asg(cs, k);
    Region r = asg.region("last", u - 1);
    r.assign_advice(a, 0, fp(1));
    r.enable_selector(s, 0);
    const auto f = Checker(cs, asg).check();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].kind, Failure::Kind::unassigned);
    EXPECT_EQ(f[0].row, u - 1);
    EXPECT_NE(f[0].message.find("beyond the 10 usable rows"), std::string::npos) << f[0].message;
  }
}

TEST(Checker, TableColumnsMustBeFilledAlike) {
  ToyCircuit toy;
  Assignment asg = assign_toy(toy, 4, {});
  // One more row in one column of the cube table only.
  Region extra = asg.region("extra", 0);
  extra.assign_fixed(toy.cube_i, ToyCircuit::cube_size(4) - 1 + 0, fp(9));  // re-assigned by another region
  ASSERT_TRUE(asg.error());
  EXPECT_NE(asg.error()->message.find("already assigned by region \"cube table\""), std::string::npos);

  ToyCircuit toy2;
  Assignment asg2(toy2.cs, 5, testing::toy_public_inputs({}));
  Region t = asg2.region("table", 0);
  t.assign_fixed(toy2.cube_i, 0, fp(0));
  t.assign_fixed(toy2.cube_sq, 0, fp(0));
  t.assign_fixed(toy2.cube_cu, 0, fp(0));
  t.assign_fixed(toy2.cube_i, 1, fp(1));  // the other two columns stop at row 0
  const auto f = Checker(toy2.cs, asg2).check();
  bool seen = false;
  for (const auto& x : f)
    if (x.kind == Failure::Kind::table && x.gate == "cube") seen = x.row == 1;
  EXPECT_TRUE(seen);
}

TEST(Assignment, RemembersTheFirstMisuse) {
  struct Case {
    const char* why;
    std::function<void(Assignment&, const ToyCircuit&)> misuse;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"row beyond the usable rows",
       [](Assignment& a, const ToyCircuit& t) { a.region("big", 8).assign_advice(t.a, 2, fp(1)); },
       "region \"big\": cell assigned at row 10, outside the 10 usable rows"},
      {"copy on a column without equality",
       [](Assignment& a, const ToyCircuit& t) {
         Region r = a.region("r", 0);
         r.constrain_equal(r.assign_advice(t.d, 0, fp(1)), r.assign_advice(t.a, 0, fp(1)));
       },
       "copy constraint on advice 3 (d) row 0, whose column is not enabled for equality"},
      {"two regions on one cell",
       [](Assignment& a, const ToyCircuit& t) {
         a.region("first", 0).assign_advice(t.a, 3, fp(1));
         a.region("second", 3).assign_advice(t.a, 0, fp(2));
       },
       "region \"second\" assigns advice 0 (a) row 3, already assigned by region \"first\""},
      {"public input that was not given",
       [](Assignment& a, const ToyCircuit& t) { a.region("r", 0).assign_advice_from_instance(t.pub, 5, t.a, 0); },
       "instance 0 (pub) row 5 is beyond the 2 public inputs given"},
      {"instance cell set on a blinding row",
       [](Assignment& a, const ToyCircuit& t) { a.set(Cell{t.pub, a.usable_rows()}, fp(1)); },
       "instance 0 (pub) row 10 was set, but only usable rows hold public inputs"},
      {"constants column written directly",
       [](Assignment& a, const ToyCircuit& t) { a.region("r", 0).assign_fixed(t.constants, 0, fp(1)); },
       "region \"r\" assigns the constants column directly"},
  };
  for (const auto& c : cases) {
    ToyCircuit toy;
    Assignment asg(toy.cs, 4, testing::toy_public_inputs({}));
    c.misuse(asg, toy);
    ASSERT_TRUE(asg.error()) << c.why;
    EXPECT_EQ(asg.error()->message, c.message) << c.why;
    const auto r = check_assignment(toy.cs, asg);
    ASSERT_FALSE(r.has_value());
  }
}

// An instance cell and its public input are one value: what the prover
// absorbs and the verifier is given follows every change to the column.
TEST(Assignment, SettingAnInstanceCellSetsItsPublicInput) {
  ToyCircuit toy;
  Assignment asg = assign_toy(toy, 4, ToyWitness{});
  ASSERT_EQ(asg.public_inputs()[0].size(), 2u);
  asg.set(Cell{toy.pub, 1}, fp(77));
  EXPECT_EQ(asg.public_inputs()[0], (std::vector<Fp>{fp(3), fp(77)}));
  // A row past the inputs given adds inputs up to it, zero between.
  asg.set(Cell{toy.pub, 4}, fp(5));
  EXPECT_EQ(asg.public_inputs()[0], (std::vector<Fp>{fp(3), fp(77), Fp::zero(), Fp::zero(), fp(5)}));
  for (std::size_t row = 0; row < asg.n(); ++row)
    EXPECT_EQ(asg.value(Cell{toy.pub, row}), row < 5 ? asg.public_inputs()[0][row] : Fp::zero()) << row;
  EXPECT_FALSE(asg.error());
  // Advice cells leave the public inputs alone.
  asg.set(Cell{toy.a, 1}, fp(9));
  EXPECT_EQ(asg.public_inputs()[0].size(), 5u);
}

// A table shorter than the usable rows: the rows after its entries repeat
// its row 0 in every table column, in what the checker reads and what keygen
// commits, so the table is exactly its entries. Its entries leave out 0 here,
// so a zero filler would admit the tuple (0, 0).
TEST(Assignment, TableRowsAfterTheEntriesRepeatRowZero) {
  ConstraintSystem cs;
  const AdviceColumn a = cs.advice_column("a"), b = cs.advice_column("b");
  const FixedColumn ti = cs.table_column("i"), tsq = cs.table_column("i^2");
  cs.lookup("squares", {a.cur(), b.cur()}, {ti, tsq});
  const unsigned k = 4;
  const std::size_t entries = 4;
  Assignment asg(cs, k, {});
  const std::size_t u = asg.usable_rows();
  ASSERT_LT(entries, u);
  Region table = asg.region("table", 0);
  for (std::size_t i = 0; i < entries; ++i) {
    table.assign_fixed(ti, i, fp(i + 1));
    table.assign_fixed(tsq, i, fp((i + 1) * (i + 1)));
  }
  Region values = asg.region("values", 0);
  for (std::size_t row = 0; row < u; ++row) {
    values.assign_advice(a, row, fp(row % entries + 1));
    values.assign_advice(b, row, fp((row % entries + 1) * (row % entries + 1)));
  }
  ASSERT_TRUE(check_assignment(cs, asg).has_value());
  const auto pk = keygen(Params::get(), cs, asg);
  ASSERT_TRUE(pk.has_value()) << pk.error().message;
  for (const FixedColumn col : {ti, tsq}) {
    const auto v = asg.fixed_values(col);
    for (std::size_t row = 0; row < u; ++row) {
      EXPECT_EQ(v[row], row < entries ? asg.value(col, row) : asg.value(col, 0)) << col.index << " row " << row;
      EXPECT_EQ(pk->fixed_values[col.index][row], v[row]) << col.index << " row " << row;
    }
  }
  // (0, 0) is no entry: a row that looks it up is refused.
  asg.set(Cell{a, 5}, Fp::zero());
  asg.set(Cell{b, 5}, Fp::zero());
  const auto f = Checker(cs, asg).check();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].kind, Failure::Kind::lookup);
  EXPECT_EQ(f[0].row, 5u);
}

TEST(Assignment, ConstantsShareOneCellPerValue) {
  ToyCircuit toy;
  Assignment asg(toy.cs, 4, testing::toy_public_inputs({}));
  Region r = asg.region("r", 0);
  r.assign_advice_from_constant(toy.a, 0, fp(7));
  r.assign_advice_from_constant(toy.b, 0, fp(8));
  r.assign_advice_from_constant(toy.c, 0, fp(7));
  EXPECT_FALSE(asg.error());
  EXPECT_EQ(asg.value(toy.constants, 0), fp(7));
  EXPECT_EQ(asg.value(toy.constants, 1), fp(8));
  EXPECT_EQ(asg.copies().size(), 3u);
  EXPECT_EQ(asg.copies()[2].second, (Cell{toy.constants, 0}));
  asg.set(Cell{toy.c, 0}, fp(6));
  std::vector<Failure> copies;
  for (const auto& f : Checker(toy.cs, asg).check())
    if (f.kind == Failure::Kind::copy) copies.push_back(f);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].cells, (std::vector<Cell>{{toy.c, 0}, {toy.constants, 0}}));
}

}  // namespace
}  // namespace zuv::zk
