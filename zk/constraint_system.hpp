#pragma once
// A PLONKish constraint system: the shape of a circuit, without its values.
//
// How a chip uses it
// ------------------
// 1. Declare columns and selectors on the ConstraintSystem:
//      AdviceColumn a = cs.advice_column("a");     // witness values, committed per instance
//      FixedColumn  f = cs.fixed_column("f");      // values fixed by the circuit (in the key)
//      FixedColumn  t = cs.table_column("t");      // a fixed column that holds a lookup table
//      InstanceColumn pub = cs.instance_column();  // public inputs, never committed
//      Selector s = cs.selector("s_mul");          // simple: only as the outer factor of a gate
//      Selector q = cs.complex_selector("q_look"); // may appear anywhere, e.g. in lookup inputs
//    Columns whose cells take part in copy constraints must be enabled:
//      cs.enable_equality(a); cs.enable_equality(pub);
//    Constants enter through one fixed column: cs.enable_constant(f).
// 2. Declare gates: a named gate holds named constraints, each an Expression
//    that must vanish on every usable row. With a selector, each constraint is
//    multiplied by it:
//      cs.create_gate("mul", s, {{"product", a.cur() * b.cur() - c.cur()}});
//    Gates read rotations 0 (`cur()`) and +1 (`next()`) only; keygen refuses
//    other rotations. A simple selector may appear only as that outer factor.
// 3. Declare lookups: a tuple of input expressions, evaluated on every usable
//    row, must equal some row of a tuple of table columns:
//      cs.lookup("range10", {q.expr() * a.cur()}, {t});
//    Rows where the lookup is off must still produce a table row (above: 0,
//    so the table must hold 0). Table rows beyond the last assigned one repeat
//    the table's row 0, so an unfilled table never admits the tuple (0, ..., 0)
//    by accident.
// 4. Assign values (assignment.hpp): open a named Region at a start row, assign
//    cells at offsets from that row, enable selectors, and copy-constrain cells:
//      Region r = asg.region("mul 0", 10);
//      Cell x = r.assign_advice(a, 0, xv);
//      Cell y = r.copy_advice(earlier_cell, b, 0);    // value copied and constrained equal
//      r.enable_selector(s, 0);
//      Cell k = r.assign_advice_from_constant(c, 1, Fp::from_u64(7));
//      Cell p = r.assign_advice_from_instance(pub, 0, c, 2);
//      r.constrain_equal(x, other_cell);
//    Misuse (a row outside the usable rows, a copy on a column without
//    equality, one cell written by two regions) is remembered as the
//    assignment's first error; the checker and the prover return it.
// 5. Check (checker.hpp): `check_assignment(cs, asg)` tests every gate on every
//    usable row, every lookup row and every copy constraint; a failure names
//    region, gate, constraint, row and column. For single-cell mutation tests,
//    build a `Checker ch(cs, asg)` once, change a cell with `asg.set(cell, v)`,
//    and call `ch.recheck({cell})`: it re-evaluates only the gates and lookup
//    rows that read that cell and the copy constraints through it.
//
// Keygen merges simple selectors into fixed columns ("selector combining"),
// after which the system has no selectors left; the prover and verifier only
// ever see the combined system.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "zk/expression.hpp"

namespace zuv::zk {

struct Constraint {
  std::string name;
  Expression poly;
};

struct Gate {
  std::string name;
  std::optional<Selector> selector;  // the outer factor, when created with one
  std::vector<Constraint> constraints;
};

struct Lookup {
  std::string name;
  std::vector<Expression> inputs;
  std::vector<FixedColumn> table;
};

class ConstraintSystem {
 public:
  // Random rows at the end of every witness column (advice, lookup, permutation
  // products): enough for each such column to be opened at up to t - 2 points
  // plus once inside the multipoint opening without revealing anything.
  static constexpr unsigned blinding_rows = 5;
  // Rows of a table of 2^k rows that gates, lookups and copies may use:
  // u = 2^k - t - 1 (row u holds the final products, rows above it are random).
  static std::size_t usable_rows(unsigned k) { return (std::size_t{1} << k) - blinding_rows - 1; }

  AdviceColumn advice_column(std::string name = {});
  FixedColumn fixed_column(std::string name = {});
  FixedColumn table_column(std::string name = {});
  InstanceColumn instance_column(std::string name = {});
  Selector selector(std::string name = {});
  Selector complex_selector(std::string name = {});

  void enable_equality(Column c);
  // The fixed column constants are placed in; also enabled for equality.
  void enable_constant(FixedColumn c);

  void create_gate(std::string name, std::vector<Constraint> constraints);
  void create_gate(std::string name, Selector s, std::vector<Constraint> constraints);
  void lookup(std::string name, std::vector<Expression> inputs, std::vector<FixedColumn> table);

  // Fixes the degree bound d; without it d is the degree the circuit needs.
  void set_degree(unsigned d) { degree_ = d; }

  std::size_t num_advice() const { return advice_names_.size(); }
  std::size_t num_fixed() const { return fixed_names_.size(); }
  std::size_t num_instance() const { return instance_names_.size(); }
  std::size_t num_selectors() const { return selector_names_.size(); }
  const std::string& name_of(Column c) const;
  const std::string& name_of(Selector s) const;
  bool is_simple(std::uint32_t selector_index) const { return selector_simple_.at(selector_index); }
  bool is_table_column(FixedColumn c) const { return fixed_is_table_.at(c.index); }

  const std::vector<Gate>& gates() const { return gates_; }
  const std::vector<Lookup>& lookups() const { return lookups_; }
  // Equality-enabled columns in the order they were enabled: the order of the
  // permutation argument's columns.
  const std::vector<Column>& equality() const { return equality_; }
  bool has_equality(Column c) const;
  std::optional<FixedColumn> constants() const { return constants_; }

  // Degree of a lookup's product constraint.
  static unsigned lookup_degree(const Lookup& l);
  // Largest degree needed by any gate, lookup or the permutation argument (>= 3).
  unsigned required_degree() const;
  // The degree bound d: the quotient is split into d - 1 pieces, and the
  // permutation argument takes d - 2 columns per product.
  unsigned degree() const { return degree_ ? *degree_ : required_degree(); }
  std::size_t permutation_chunk() const { return degree() - 2; }
  std::size_t permutation_chunks() const;

  // Every distinct column query, sorted by (kind, column, rotation): those of
  // the gates and lookups, plus rotation 0 of every equality and table column.
  std::vector<Query> queries() const;
  // The rotations at which one column is queried, ascending.
  std::vector<std::int32_t> rotations_of(Column c) const;

  // The rules keygen relies on: simple selectors only as an outer factor and
  // never in lookups; gate and lookup rotations 0 and +1; no column queried at
  // more than t - 2 points; every gate and lookup within degree d; lookup
  // inputs as many as table columns, tables made of table columns; the
  // constants column enabled for equality.
  Result<void> validate() const;

  struct Combined;
  // Merges the simple selectors into fixed columns given on which rows each
  // selector is enabled (one vector of 2^k flags per selector), with the
  // greedy algorithm that keeps every gate within the degree bound. Complex
  // selectors get one fixed column each. The result has no selectors; its new
  // fixed columns follow the existing ones. A verifier needs only the
  // combined system: with `SelectorValues::left_out` the new columns' values
  // are not written (selector_columns stays empty).
  enum class SelectorValues { written, left_out };
  Result<Combined> combine_selectors(const std::vector<std::vector<bool>>& enabled,
                                     SelectorValues values = SelectorValues::written) const;

 private:
  std::vector<std::string> advice_names_, fixed_names_, instance_names_, selector_names_;
  std::vector<bool> fixed_is_table_;
  std::vector<bool> selector_simple_;
  std::vector<Gate> gates_;
  std::vector<Lookup> lookups_;
  std::vector<Column> equality_;
  std::optional<FixedColumn> constants_;
  std::optional<unsigned> degree_;
  // What queries() returns, kept up to date as gates, lookups and equality
  // columns are added: the verifier asks for it on every proof.
  std::set<Query> queries_;

  void add_queries(const Expression& e);
  void rebuild_queries();
};

struct ConstraintSystem::Combined {
  ConstraintSystem cs;
  // Values of the fixed columns added for selectors, in column order, each of 2^k rows.
  std::vector<std::vector<Fp>> selector_columns;
};

}  // namespace zuv::zk
