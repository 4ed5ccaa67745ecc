#pragma once
// The values of one circuit instance: every cell of a table of 2^k rows,
// written through named regions, plus the copy constraints between cells.
// See constraint_system.hpp for how a chip uses it.
//
// Regions are placed by their callers (the floor plan is explicit); offsets
// are relative to a region's start row. Only the usable rows u = 2^k - t - 1
// take values. Misuse is remembered as the first error and reported by the
// checker, keygen and the prover, so chip code needs no error plumbing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "zk/constraint_system.hpp"

namespace zuv::zk {

struct Cell {
  Column column;
  std::size_t row = 0;
  auto operator<=>(const Cell&) const = default;
};

// "advice 3 (x_A) row 17"
std::string cell_name(const ConstraintSystem& cs, const Cell& c);

class Assignment;

// A handle on one named region; valid while its Assignment lives and stays put.
class Region {
 public:
  Cell assign_advice(AdviceColumn col, std::size_t offset, const Fp& value);
  Cell assign_fixed(FixedColumn col, std::size_t offset, const Fp& value);
  void enable_selector(Selector s, std::size_t offset);
  // Assigns `from`'s value and constrains the new cell equal to it.
  Cell copy_advice(const Cell& from, AdviceColumn col, std::size_t offset);
  // Assigns a constant and constrains it to the constants column.
  Cell assign_advice_from_constant(AdviceColumn col, std::size_t offset, const Fp& value);
  // Assigns the public input at (inst, inst_row) and constrains the cell to it.
  Cell assign_advice_from_instance(InstanceColumn inst, std::size_t inst_row, AdviceColumn col, std::size_t offset);
  void constrain_equal(const Cell& a, const Cell& b);
  void constrain_constant(const Cell& c, const Fp& value);

  [[nodiscard]] Fp value(const Cell& c) const;
  [[nodiscard]] std::size_t start() const;
  // One past the largest offset used so far.
  [[nodiscard]] std::size_t rows() const;
  [[nodiscard]] const std::string& name() const;
  [[nodiscard]] std::size_t index() const { return index_; }

 private:
  friend class Assignment;
  Region(Assignment* a, std::size_t index) : a_(a), index_(index) {}
  Assignment* a_;
  std::size_t index_;
};

class Assignment {
 public:
  // `instance` holds each instance column's public inputs from row 0 up.
  Assignment(const ConstraintSystem& cs, unsigned k, std::vector<std::vector<Fp>> instance = {});
  Assignment(const Assignment&) = default;
  Assignment& operator=(const Assignment&) = default;
  Assignment(Assignment&&) = default;
  Assignment& operator=(Assignment&&) = default;

  Region region(std::string name, std::size_t start_row);
  // Copy constraint between any two cells (regions use this too).
  void constrain_equal(const Cell& a, const Cell& b);
  // The cell of a public input, for copy constraints.
  Cell instance_cell(InstanceColumn col, std::size_t row);

  const ConstraintSystem& cs() const { return *cs_; }
  unsigned k() const { return k_; }
  std::size_t n() const { return std::size_t{1} << k_; }
  std::size_t usable_rows() const { return ConstraintSystem::usable_rows(k_); }

  // Value of a cell, 0 where nothing was assigned.
  Fp value(Column c, std::size_t row) const { return column(c).at(row); }
  Fp value(const Cell& c) const { return value(c.column, c.row); }
  bool assigned(Column c, std::size_t row) const;
  bool selector_enabled(Selector s, std::size_t row) const { return selectors_.at(s.index).at(row) != 0; }
  // All 2^k rows of a column as assigned (0 elsewhere).
  const std::vector<Fp>& column(Column c) const;
  // A fixed column as keygen commits it: a table column's unassigned usable
  // rows repeat its row 0, so they add no new table entry.
  std::vector<Fp> fixed_values(FixedColumn c) const;
  // Per selector, on which rows it is enabled.
  std::vector<std::vector<bool>> selector_rows() const;
  const std::vector<std::vector<Fp>>& public_inputs() const { return instance_; }
  const std::vector<std::pair<Cell, Cell>>& copies() const { return copies_; }

  std::size_t num_regions() const { return regions_.size(); }
  const std::string& region_name(std::size_t region) const { return regions_.at(region).name; }
  // Cells a region assigned (advice and fixed), in assignment order.
  const std::vector<Cell>& region_cells(std::size_t region) const { return regions_.at(region).cells; }
  // The region that assigned a cell / enabled a selector on a row.
  std::optional<std::size_t> region_of(Column c, std::size_t row) const;
  std::optional<std::size_t> region_of(Selector s, std::size_t row) const;

  // The first misuse, if any.
  const std::optional<Error>& error() const { return error_; }

  // Overwrites one value on any of the 2^k rows, leaving regions and copies
  // alone: for mutation tests and the incremental checker. An instance cell
  // is a public input (on a usable row; public_inputs() grows to reach it).
  void set(const Cell& c, const Fp& v);

 private:
  friend class Region;
  struct RegionInfo {
    std::string name;
    std::size_t start = 0;
    std::size_t rows = 0;
    std::vector<Cell> cells;
  };
  std::vector<Fp>& column_mut(Column c);
  std::vector<std::int32_t>& owner_mut(Column c);
  bool check_row(std::size_t region, std::size_t row, const char* what);
  Cell assign(std::size_t region, Column c, std::size_t offset, const Fp& v);
  Cell constant_cell(const Fp& v);
  void record(Error e);
  bool valid(const Cell& c) const;

  const ConstraintSystem* cs_;
  unsigned k_;
  std::vector<std::vector<Fp>> advice_, fixed_, instance_columns_;
  std::vector<std::vector<std::int32_t>> advice_owner_, fixed_owner_;  // region index, -1 when unassigned
  std::vector<std::vector<std::uint8_t>> selectors_;
  std::vector<std::vector<std::int32_t>> selector_owner_;
  std::vector<std::vector<Fp>> instance_;
  std::vector<std::pair<Cell, Cell>> copies_;
  std::vector<RegionInfo> regions_;
  std::vector<std::pair<Fp, Cell>> constants_;
  std::size_t next_constant_row_ = 0;
  std::optional<std::size_t> constants_region_;  // a pseudo-region owning the constants' cells
  std::optional<Error> error_;
};

}  // namespace zuv::zk
