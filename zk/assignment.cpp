/*
 * Collects a circuit's witness: advice, fixed and instance values, enabled selectors, copy
 * constraints and constants, grouped into named regions. A Region is a handle holding an index
 * into the Assignment's region list; its calls go through Assignment::assign, which maps offsets
 * to rows, checks them against the usable rows and records which region owns each cell. Most
 * mistakes are recorded rather than thrown, only the first is kept, and the call still returns a
 * cell so assignment can go on. Instance cells are mirrored into the public-input list so the
 * prover's columns and the verifier's inputs stay equal.
 */
#include "zk/assignment.hpp"

namespace zuv::zk {

std::string cell_name(const ConstraintSystem& cs, const Cell& c) {
  std::string s = column_name(c.column);
  // Only an existing column has a name to look up; messages about out-of-range cells use the bare
  // column name.
  if (c.column.kind == ColumnKind::advice ? c.column.index < cs.num_advice()
      : c.column.kind == ColumnKind::fixed ? c.column.index < cs.num_fixed()
                                            : c.column.index < cs.num_instance()) {
    const std::string& name = cs.name_of(c.column);
    // The given name is appended only when it differs from the default one.
    if (name != column_name(c.column)) s += " (" + name + ")";
  }
  return s + " row " + std::to_string(c.row);
}

Assignment::Assignment(const ConstraintSystem& cs, unsigned k, std::vector<std::vector<Fp>> instance)
    : cs_(&cs), k_(k), instance_(std::move(instance)) {
  const std::size_t rows = n();
  advice_.assign(cs.num_advice(), std::vector<Fp>(rows));
  fixed_.assign(cs.num_fixed(), std::vector<Fp>(rows));
  instance_columns_.assign(cs.num_instance(), std::vector<Fp>(rows));
  // -1 marks a cell no region owns yet; otherwise the value is the owning region's index.
  advice_owner_.assign(cs.num_advice(), std::vector<std::int32_t>(rows, -1));
  fixed_owner_.assign(cs.num_fixed(), std::vector<std::int32_t>(rows, -1));
  selectors_.assign(cs.num_selectors(), std::vector<std::uint8_t>(rows, 0));
  selector_owner_.assign(cs.num_selectors(), std::vector<std::int32_t>(rows, -1));
  // Excess instance columns are recorded as an error and dropped, so later code sees exactly
  // num_instance() columns.
  if (instance_.size() > cs.num_instance()) {
    record(Error("public inputs for " + std::to_string(instance_.size()) + " instance columns, the circuit has " +
                 std::to_string(cs.num_instance())));
    instance_.resize(cs.num_instance());
  }
  instance_.resize(cs.num_instance());
  for (std::size_t c = 0; c < instance_.size(); ++c) {
    // Public inputs past the usable rows are recorded as an error and cut off.
    if (instance_[c].size() > usable_rows()) {
      record(Error("instance column " + std::to_string(c) + " has " + std::to_string(instance_[c].size()) +
                   " public inputs, more than the " + std::to_string(usable_rows()) + " usable rows"));
      instance_[c].resize(usable_rows());
    }
    // Rows past the given inputs keep the default value in the column.
    for (std::size_t r = 0; r < instance_[c].size(); ++r) instance_columns_[c][r] = instance_[c][r];
  }
}

void Assignment::record(Error e) {
  // Only the first error is kept; later ones are ignored.
  if (!error_) error_ = std::move(e);
}

const std::vector<Fp>& Assignment::column(Column c) const {
  switch (c.kind) {
    case ColumnKind::advice:
      return advice_.at(c.index);
    case ColumnKind::fixed:
      return fixed_.at(c.index);
    case ColumnKind::instance:
      return instance_columns_.at(c.index);
  }
  return advice_.at(c.index);
}

std::vector<Fp>& Assignment::column_mut(Column c) { return const_cast<std::vector<Fp>&>(column(c)); }

std::vector<std::int32_t>& Assignment::owner_mut(Column c) {
  // An advice column maps to advice ownership; any other kind maps to fixed ownership.
  return c.kind == ColumnKind::advice ? advice_owner_.at(c.index) : fixed_owner_.at(c.index);
}

bool Assignment::assigned(Column c, std::size_t row) const {
  switch (c.kind) {
    case ColumnKind::advice:
      return advice_owner_.at(c.index).at(row) >= 0;
    case ColumnKind::fixed:
      return fixed_owner_.at(c.index).at(row) >= 0;
    case ColumnKind::instance:
      // An instance cell counts as assigned when a public input exists for its row.
      return row < instance_.at(c.index).size();
  }
  return false;
}

std::optional<std::size_t> Assignment::region_of(Column c, std::size_t row) const {
  // Instance cells belong to no region.
  if (c.kind == ColumnKind::instance) return std::nullopt;
  const auto& o = c.kind == ColumnKind::advice ? advice_owner_.at(c.index) : fixed_owner_.at(c.index);
  if (row >= o.size() || o[row] < 0) return std::nullopt;
  return static_cast<std::size_t>(o[row]);
}

std::optional<std::size_t> Assignment::region_of(Selector s, std::size_t row) const {
  const auto& o = selector_owner_.at(s.index);
  if (row >= o.size() || o[row] < 0) return std::nullopt;
  return static_cast<std::size_t>(o[row]);
}

std::vector<Fp> Assignment::fixed_values(FixedColumn c) const {
  std::vector<Fp> v = fixed_.at(c.index);
  // In a table column, unassigned usable rows from row 1 on take row 0's value, so they repeat an
  // existing entry instead of the default value.
  if (cs_->is_table_column(c)) {
    const auto& owner = fixed_owner_.at(c.index);
    for (std::size_t r = 1; r < usable_rows(); ++r)
      if (owner[r] < 0) v[r] = v[0];
  }
  return v;
}

std::vector<std::vector<bool>> Assignment::selector_rows() const {
  std::vector<std::vector<bool>> out;
  out.reserve(selectors_.size());
  for (const auto& s : selectors_) out.emplace_back(s.begin(), s.end());
  return out;
}

void Assignment::set(const Cell& c, const Fp& v) {
  column_mut(c.column).at(c.row) = v;
  if (c.column.kind != ColumnKind::instance) return;
  // An instance cell is a public input: the column and public_inputs() stay
  // one, so what the prover absorbs and the verifier is given agree with it.
  auto& pub = instance_.at(c.column.index);
  if (c.row >= usable_rows()) {
    record(Error(cell_name(*cs_, c) + " was set, but only usable rows hold public inputs"));
    return;
  }
  // Setting row 5 with 2 inputs given grows the list to 6, with rows 2 to 4 zero.
  if (c.row >= pub.size()) pub.resize(c.row + 1, Fp::zero());
  pub[c.row] = v;
}

Region Assignment::region(std::string name, std::size_t start_row) {
  regions_.push_back(RegionInfo{std::move(name), start_row, 0, {}});
  // The handle stores an index rather than a reference, so it stays valid as the region list
  // grows.
  return Region(this, regions_.size() - 1);
}

bool Assignment::check_row(std::size_t region, std::size_t row, const char* what) {
  // Rows at or past the usable rows are reported with the region's name and what was attempted.
  if (row < usable_rows()) return true;
  record(Error("region \"" + regions_[region].name + "\": " + what + " at row " + std::to_string(row) +
               ", outside the " + std::to_string(usable_rows()) + " usable rows"));
  return false;
}

Cell Assignment::assign(std::size_t region, Column c, std::size_t offset, const Fp& v) {
  RegionInfo& info = regions_[region];
  // Offsets are relative to the region's start: start 10 and offset 3 give row 13, and the region
  // then spans at least 4 rows.
  const Cell cell{c, info.start + offset};
  info.rows = std::max(info.rows, offset + 1);
  if (!check_row(region, cell.row, "cell assigned")) return cell;
  auto& owner = owner_mut(c);
  const auto r = static_cast<std::int32_t>(region);
  // The same region may overwrite its own cell; a cell another region owns keeps its value and
  // records an error.
  if (owner[cell.row] >= 0 && owner[cell.row] != r) {
    record(Error("region \"" + info.name + "\" assigns " + cell_name(*cs_, cell) + ", already assigned by region \"" +
                 regions_[static_cast<std::size_t>(owner[cell.row])].name + "\""));
    return cell;
  }
  // A cell is listed in its region only the first time the region takes it.
  if (owner[cell.row] < 0) info.cells.push_back(cell);
  owner[cell.row] = r;
  column_mut(c)[cell.row] = v;
  return cell;
}

Cell Assignment::instance_cell(InstanceColumn col, std::size_t row) {
  const Cell c{col, row};
  // The cell is returned even when invalid; callers check it with valid() before reading its
  // value.
  if (col.index >= cs_->num_instance()) {
    record(Error("instance column " + std::to_string(col.index) + " does not exist"));
  } else if (row >= instance_[col.index].size()) {
    record(Error(cell_name(*cs_, c) + " is beyond the " + std::to_string(instance_[col.index].size()) +
                 " public inputs given"));
  }
  return c;
}

void Assignment::constrain_equal(const Cell& a, const Cell& b) {
  // Each cell must exist, have equality enabled and lie in the usable rows; the first failure
  // records an error and no copy is added.
  for (const Cell* c : {&a, &b}) {
    if (!valid(*c)) {
      record(Error("copy constraint on " + column_name(c->column) + " row " + std::to_string(c->row) +
                   ", which does not exist"));
      return;
    }
    if (!cs_->has_equality(c->column)) {
      record(Error("copy constraint on " + cell_name(*cs_, *c) + ", whose column is not enabled for equality"));
      return;
    }
    if (c->row >= usable_rows()) {
      record(Error("copy constraint on " + cell_name(*cs_, *c) + ", outside the " + std::to_string(usable_rows()) +
                   " usable rows"));
      return;
    }
  }
  copies_.emplace_back(a, b);
}

Cell Assignment::constant_cell(const Fp& v) {
  // A value already placed returns its existing cell, so each distinct constant takes one row.
  for (const auto& [value, cell] : constants_)
    if (value == v) return cell;
  const auto col = cs_->constants();
  if (!col) {
    record(Error("a constant was assigned, but the circuit has no constants column"));
    return Cell{};
  }
  // Rows are handed out in order from 0, and the counter advances even when the row then turns out
  // to be unusable.
  const Cell cell{*col, next_constant_row_++};
  if (cell.row >= usable_rows()) {
    record(Error("the constants column is full (" + std::to_string(usable_rows()) + " rows)"));
    return cell;
  }
  if (fixed_owner_[col->index][cell.row] >= 0) {
    record(Error("the constants column's " + cell_name(*cs_, cell) + " was assigned by region \"" +
                 regions_[static_cast<std::size_t>(fixed_owner_[col->index][cell.row])].name + "\""));
    return cell;
  }
  // The constants region is created on the first constant and starts at row 0.
  if (!constants_region_) {
    regions_.push_back(RegionInfo{"constants", 0, 0, {}});
    constants_region_ = regions_.size() - 1;
  }
  fixed_[col->index][cell.row] = v;
  fixed_owner_[col->index][cell.row] = static_cast<std::int32_t>(*constants_region_);
  regions_[*constants_region_].cells.push_back(cell);
  // Three distinct constants fill rows 0 to 2 and leave the region 3 rows long.
  regions_[*constants_region_].rows = cell.row + 1;
  constants_.emplace_back(v, cell);
  return cell;
}

// ---- Region ----

Cell Region::assign_advice(AdviceColumn col, std::size_t offset, const Fp& value) {
  // Checked here so a bad index becomes a recorded error instead of an exception from the .at
  // lookups inside assign.
  if (col.index >= a_->cs_->num_advice()) {
    a_->record(Error("region \"" + name() + "\": advice column " + std::to_string(col.index) + " does not exist"));
    return Cell{col, start() + offset};
  }
  return a_->assign(index_, col, offset, value);
}

Cell Region::assign_fixed(FixedColumn col, std::size_t offset, const Fp& value) {
  if (col.index >= a_->cs_->num_fixed()) {
    a_->record(Error("region \"" + name() + "\": fixed column " + std::to_string(col.index) + " does not exist"));
    return Cell{col, start() + offset};
  }
  // The constants column is left to constant_cell, which hands out its rows.
  if (a_->cs_->constants() && *a_->cs_->constants() == col) {
    a_->record(Error("region \"" + name() + "\" assigns the constants column directly"));
    return Cell{col, start() + offset};
  }
  return a_->assign(index_, col, offset, value);
}

void Region::enable_selector(Selector s, std::size_t offset) {
  auto& info = a_->regions_[index_];
  const std::size_t row = info.start + offset;
  // The region's height grows even when the selector or row is rejected below.
  info.rows = std::max(info.rows, offset + 1);
  if (s.index >= a_->cs_->num_selectors()) {
    a_->record(Error("region \"" + info.name + "\": selector " + std::to_string(s.index) + " does not exist"));
    return;
  }
  if (!a_->check_row(index_, row, "selector enabled")) return;
  a_->selectors_[s.index][row] = 1;
  a_->selector_owner_[s.index][row] = static_cast<std::int32_t>(index_);
}

bool Assignment::valid(const Cell& c) const {
  const std::size_t count = c.column.kind == ColumnKind::advice  ? cs_->num_advice()
                            : c.column.kind == ColumnKind::fixed ? cs_->num_fixed()
                                                                 : cs_->num_instance();
  // Any row below n is valid here; constrain_equal adds its own usable-rows check.
  return c.column.index < count && c.row < n();
}

Cell Region::copy_advice(const Cell& from, AdviceColumn col, std::size_t offset) {
  // A source cell that does not exist gives zero, and the constrain_equal below records the error.
  const Fp v = a_->valid(from) ? a_->value(from) : Fp::zero();
  const Cell c = assign_advice(col, offset, v);
  a_->constrain_equal(from, c);
  return c;
}

Cell Region::assign_advice_from_constant(AdviceColumn col, std::size_t offset, const Fp& value) {
  const Cell c = assign_advice(col, offset, value);
  constrain_constant(c, value);
  return c;
}

Cell Region::assign_advice_from_instance(InstanceColumn inst, std::size_t inst_row, AdviceColumn col,
                                         std::size_t offset) {
  const Cell pub = a_->instance_cell(inst, inst_row);
  // A public input that was not given gives zero; the cell is still copied and constrained.
  const Fp v = a_->valid(pub) ? a_->value(pub) : Fp::zero();
  const Cell c = assign_advice(col, offset, v);
  a_->constrain_equal(pub, c);
  return c;
}

void Region::constrain_equal(const Cell& a, const Cell& b) { a_->constrain_equal(a, b); }

void Region::constrain_constant(const Cell& c, const Fp& value) {
  const Cell k = a_->constant_cell(value);
  // Without a constants column constant_cell has already recorded an error, so no copy is added.
  if (a_->cs_->constants()) a_->constrain_equal(c, k);
}

Fp Region::value(const Cell& c) const { return a_->value(c); }
// These accessors read through the index each time, so they see later growth of the region.
std::size_t Region::start() const { return a_->regions_[index_].start; }
std::size_t Region::rows() const { return a_->regions_[index_].rows; }
const std::string& Region::name() const { return a_->regions_[index_].name; }

}  // namespace zuv::zk
