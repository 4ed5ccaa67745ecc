#pragma once
// Named cells of one laid-out action, found by the regions that assign them,
// and the copy cycles of its assignment. The wiring and copy-soundness tests
// name a copy by its two ends: the statement's own cell (the action's values
// and inputs, a witnessed point, a gadget's output, the instance) and the cell
// of the gadget that reads it.
#include <algorithm>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orchard/circuit_action.hpp"
#include "zk/assignment.hpp"

namespace zuv::orchard::circuit::testing {

using pasta::Fp;

class ActionCells {
 public:
  explicit ActionCells(const ActionAssignment& a) : asg_(*a.asg), action_(a.action_region) {
    for (std::size_t r = 0; r < asg_.num_regions(); ++r) by_name_[asg_.region_name(r)].push_back(r);
  }

  // The index of the `nth` region named `name` (in layout order).
  std::size_t region(const std::string& name, std::size_t nth = 0) const {
    const auto it = by_name_.find(name);
    if (it == by_name_.end() || nth >= it->second.size())
      throw std::out_of_range("no region " + name + " #" + std::to_string(nth));
    return it->second[nth];
  }
  std::size_t count(const std::string& name) const {
    const auto it = by_name_.find(name);
    return it == by_name_.end() ? 0 : it->second.size();
  }
  // First and last row a region assigned.
  std::size_t start(std::size_t region) const { return row_range(region).first; }
  std::size_t last(std::size_t region) const { return row_range(region).second; }

  // Advice column `col` at `offset` in a region; refuses a cell the region did not assign.
  Cell at(std::size_t region, std::size_t col, std::size_t offset) const {
    const Cell c{zk::AdviceColumn{static_cast<std::uint32_t>(col)}, start(region) + offset};
    const auto& cells = asg_.region_cells(region);
    if (std::find(cells.begin(), cells.end(), c) == cells.end())
      throw std::out_of_range("region " + asg_.region_name(region) + " has no a" + std::to_string(col) + " at " +
                              std::to_string(offset));
    return c;
  }
  Cell at(const std::string& name, std::size_t nth, std::size_t col, std::size_t offset) const {
    return at(region(name, nth), col, offset);
  }
  Cell action(std::size_t col, std::size_t offset) const { return at(action_, col, offset); }
  Cell instance(std::size_t row) const { return Cell{zk::InstanceColumn{0}, row}; }

  // The statement's own cells.
  Cell v_old() const { return action(0, 0); }
  Cell v_new() const { return action(1, 0); }
  Cell magnitude() const { return action(2, 0); }
  Cell sign() const { return action(3, 0); }
  Cell root() const { return action(4, 0); }
  Cell anchor() const { return action(5, 0); }
  Cell poseidon_out_copy() const { return action(0, 1); }
  Cell psi_old() const { return action(1, 1); }
  Cell nf_scalar() const { return action(2, 1); }
  Cell rho_old() const { return at("action inputs", 0, 0, 0); }
  Cell nk() const { return at("action inputs", 0, 1, 0); }
  Cell psi_new() const { return at("action inputs", 0, 2, 0); }
  enum Point : std::size_t { g_d_old, pk_d_old, ak, g_d_new, pk_d_new };
  Cell point_x(Point p) const { return at("witness point", p, 0, 0); }
  Cell point_y(Point p) const { return at("witness point", p, 1, 0); }
  // Complete additions in layout order: 0 cm_old, 1 the CommitIvk sum (ivk
  // is its x), 2 nf, 3 rk, 4 cv, 5 cm_new. Row 0 holds P (a0 a1) and Q (a2
  // a3), row 1 the sum (a2 a3).
  enum Sum : std::size_t { cm_old, ivk_sum, nf_sum, rk_sum, cv_sum, cm_new };
  Cell sum_x(Sum s) const { return at("complete addition", s, 2, 1); }
  Cell sum_y(Sum s) const { return at("complete addition", s, 3, 1); }
  Cell sum_input(Sum s, std::size_t col) const { return at("complete addition", s, col, 0); }

  const zk::Assignment& asg() const { return asg_; }

 private:
  std::pair<std::size_t, std::size_t> row_range(std::size_t region) const {
    const auto& cells = asg_.region_cells(region);
    if (cells.empty()) throw std::out_of_range("region " + asg_.region_name(region) + " is empty");
    std::size_t lo = cells[0].row, hi = cells[0].row;
    for (const Cell& c : cells) lo = std::min(lo, c.row), hi = std::max(hi, c.row);
    return {lo, hi};
  }

  const zk::Assignment& asg_;
  std::size_t action_;
  std::map<std::string, std::vector<std::size_t>> by_name_;
};

// The cycles of an assignment's copy constraints (union-find over its copy list).
class CopyCycles {
 public:
  explicit CopyCycles(const zk::Assignment& asg) {
    for (const auto& [a, b] : asg.copies()) join(id(a), id(b));
  }
  bool joined(const Cell& a, const Cell& b) const {
    const auto ia = ids_.find(a), ib = ids_.find(b);
    return ia != ids_.end() && ib != ids_.end() && find(ia->second) == find(ib->second);
  }
  // Whether a's cycle holds a cell another region (or the instance) assigned.
  bool joined_outside(const zk::Assignment& asg, const Cell& a) const {
    const auto ia = ids_.find(a);
    if (ia == ids_.end()) return false;
    const auto own = asg.region_of(a.column, a.row);
    for (const auto& [c, i] : ids_)
      if (find(i) == find(ia->second) && c != a &&
          (c.column.kind == zk::ColumnKind::instance || asg.region_of(c.column, c.row) != own))
        return true;
    return false;
  }
  // Whether a's cycle holds a cell of the constants column with value v.
  bool tied_to_constant(const zk::Assignment& asg, const Cell& a, const Fp& v) const {
    const auto ia = ids_.find(a);
    if (ia == ids_.end()) return false;
    for (const auto& [c, i] : ids_)
      if (c.column.kind == zk::ColumnKind::fixed && find(i) == find(ia->second) && asg.value(c) == v) return true;
    return false;
  }

 private:
  std::size_t id(const Cell& c) {
    const auto [it, fresh] = ids_.emplace(c, parent_.size());
    if (fresh) parent_.push_back(parent_.size());
    return it->second;
  }
  std::size_t find(std::size_t i) const {
    while (parent_[i] != i) i = parent_[i];
    return i;
  }
  void join(std::size_t a, std::size_t b) {
    a = find(a), b = find(b);
    if (a != b) parent_[a] = b;
  }
  std::map<Cell, std::size_t> ids_;
  std::vector<std::size_t> parent_;
};

}  // namespace zuv::orchard::circuit::testing
