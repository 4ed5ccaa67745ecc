#include "zk/constraint_system.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

namespace zuv::zk {

namespace {

std::string or_default(std::string name, const char* kind, std::size_t index) {
  if (!name.empty()) return name;
  return std::string(kind) + " " + std::to_string(index);
}

}  // namespace

AdviceColumn ConstraintSystem::advice_column(std::string name) {
  const auto i = static_cast<std::uint32_t>(advice_names_.size());
  advice_names_.push_back(or_default(std::move(name), "advice", i));
  return AdviceColumn{i};
}

FixedColumn ConstraintSystem::fixed_column(std::string name) {
  const auto i = static_cast<std::uint32_t>(fixed_names_.size());
  fixed_names_.push_back(or_default(std::move(name), "fixed", i));
  fixed_is_table_.push_back(false);
  return FixedColumn{i};
}

FixedColumn ConstraintSystem::table_column(std::string name) {
  const auto i = static_cast<std::uint32_t>(fixed_names_.size());
  fixed_names_.push_back(or_default(std::move(name), "table", i));
  fixed_is_table_.push_back(true);
  return FixedColumn{i};
}

InstanceColumn ConstraintSystem::instance_column(std::string name) {
  const auto i = static_cast<std::uint32_t>(instance_names_.size());
  instance_names_.push_back(or_default(std::move(name), "instance", i));
  return InstanceColumn{i};
}

Selector ConstraintSystem::selector(std::string name) {
  const auto i = static_cast<std::uint32_t>(selector_names_.size());
  selector_names_.push_back(or_default(std::move(name), "selector", i));
  selector_simple_.push_back(true);
  return Selector{i, true};
}

Selector ConstraintSystem::complex_selector(std::string name) {
  const auto i = static_cast<std::uint32_t>(selector_names_.size());
  selector_names_.push_back(or_default(std::move(name), "selector", i));
  selector_simple_.push_back(false);
  return Selector{i, false};
}

void ConstraintSystem::enable_equality(Column c) {
  if (!has_equality(c)) equality_.push_back(c);
  queries_.insert(Query{c, 0});
}

void ConstraintSystem::enable_constant(FixedColumn c) {
  constants_ = c;
  enable_equality(c);
}

bool ConstraintSystem::has_equality(Column c) const {
  return std::find(equality_.begin(), equality_.end(), c) != equality_.end();
}

void ConstraintSystem::create_gate(std::string name, std::vector<Constraint> constraints) {
  for (const auto& c : constraints) add_queries(c.poly);
  gates_.push_back(Gate{std::move(name), std::nullopt, std::move(constraints)});
}

void ConstraintSystem::create_gate(std::string name, Selector s, std::vector<Constraint> constraints) {
  for (auto& c : constraints) {
    c.poly = s.expr() * c.poly;
    add_queries(c.poly);
  }
  gates_.push_back(Gate{std::move(name), s, std::move(constraints)});
}

void ConstraintSystem::lookup(std::string name, std::vector<Expression> inputs, std::vector<FixedColumn> table) {
  for (const auto& e : inputs) add_queries(e);
  for (const auto& t : table) queries_.insert(Query{t, 0});
  lookups_.push_back(Lookup{std::move(name), std::move(inputs), std::move(table)});
}

void ConstraintSystem::add_queries(const Expression& e) {
  e.for_each_query([&](const Query& q) { queries_.insert(q); });
}

void ConstraintSystem::rebuild_queries() {
  queries_.clear();
  for (const auto& g : gates_)
    for (const auto& c : g.constraints) add_queries(c.poly);
  for (const auto& l : lookups_) {
    for (const auto& e : l.inputs) add_queries(e);
    for (const auto& t : l.table) queries_.insert(Query{t, 0});
  }
  for (const auto& c : equality_) queries_.insert(Query{c, 0});
}

const std::string& ConstraintSystem::name_of(Column c) const {
  switch (c.kind) {
    case ColumnKind::advice:
      return advice_names_.at(c.index);
    case ColumnKind::fixed:
      return fixed_names_.at(c.index);
    case ColumnKind::instance:
      return instance_names_.at(c.index);
  }
  return advice_names_.at(c.index);
}

const std::string& ConstraintSystem::name_of(Selector s) const { return selector_names_.at(s.index); }

unsigned ConstraintSystem::lookup_degree(const Lookup& l) {
  // (1 - l_last - l_blind) * (Z(wX) (A'+b)(S'+g) - Z(X) (A+b)(S+g)), tables of degree 1.
  unsigned in = 0;
  for (const auto& e : l.inputs) in = std::max(in, e.degree());
  return std::max(4u, in + 3);
}

unsigned ConstraintSystem::required_degree() const {
  unsigned d = 3;  // the permutation argument with one column per product
  for (const auto& g : gates_)
    for (const auto& c : g.constraints) d = std::max(d, c.poly.degree());
  for (const auto& l : lookups_) d = std::max(d, lookup_degree(l));
  return d;
}

std::size_t ConstraintSystem::permutation_chunks() const {
  const std::size_t m = permutation_chunk();
  return (equality_.size() + m - 1) / m;
}

std::vector<Query> ConstraintSystem::queries() const { return {queries_.begin(), queries_.end()}; }

std::vector<std::int32_t> ConstraintSystem::rotations_of(Column c) const {
  std::vector<std::int32_t> r;
  for (const auto& q : queries())
    if (q.column == c) r.push_back(q.rotation);
  return r;
}

namespace {

// s * t with s a simple selector and no simple selector in t, in either order.
bool outer_simple_selector(const Expression& e) {
  if (e.kind() != Expression::Kind::product) return false;
  const auto& a = e.lhs();
  const auto& b = e.rhs();
  if (a.kind() == Expression::Kind::selector && a.selector_value().simple && !b.contains_simple_selector()) return true;
  if (b.kind() == Expression::Kind::selector && b.selector_value().simple && !a.contains_simple_selector()) return true;
  return false;
}

}  // namespace

Result<void> ConstraintSystem::validate() const {
  const unsigned d = degree();
  if (d < 3) return fail("degree bound " + std::to_string(d) + " is below 3, the least the permutation argument needs");
  if (d > 9) return fail("degree bound " + std::to_string(d) + " is above 9, the most the 8-fold extended domain holds");
  for (const auto& g : gates_) {
    for (const auto& c : g.constraints) {
      const std::string where = "gate \"" + g.name + "\" constraint \"" + c.name + "\"";
      if (c.poly.contains_simple_selector() && !outer_simple_selector(c.poly))
        return fail(where + " uses a simple selector other than as its outer factor");
      if (c.poly.degree() > d)
        return fail(where + " has degree " + std::to_string(c.poly.degree()) + ", above the bound " + std::to_string(d));
      std::optional<Error> bad;
      c.poly.for_each_query([&](const Query& q) {
        if (!bad && q.rotation != 0 && q.rotation != 1)
          bad = Error(where + " queries " + column_name(q.column) + " at rotation " + std::to_string(q.rotation) +
                      "; gates query rotations 0 and +1 only");
      });
      if (bad) return fail(*bad);
    }
  }
  for (const auto& l : lookups_) {
    const std::string where = "lookup \"" + l.name + "\"";
    if (l.inputs.empty() || l.inputs.size() != l.table.size())
      return fail(where + " has " + std::to_string(l.inputs.size()) + " inputs for " + std::to_string(l.table.size()) +
                  " table columns");
    for (const auto& t : l.table)
      if (t.index >= fixed_names_.size() || !fixed_is_table_[t.index])
        return fail(where + " uses " + column_name(t) + ", which is not a table column");
    if (lookup_degree(l) > d)
      return fail(where + " has degree " + std::to_string(lookup_degree(l)) + ", above the bound " + std::to_string(d));
    std::optional<Error> bad;
    for (const auto& e : l.inputs) {
      if (e.contains_simple_selector()) return fail(where + " uses a simple selector; use a complex selector there");
      e.for_each_query([&](const Query& q) {
        if (!bad && q.rotation != 0 && q.rotation != 1)
          bad = Error(where + " queries " + column_name(q.column) + " at rotation " + std::to_string(q.rotation) +
                      "; lookups query rotations 0 and +1 only");
      });
    }
    if (bad) return fail(*bad);
  }
  if (constants_ && !has_equality(*constants_)) return fail("the constants column is not enabled for equality");
  // Each opened point of a witness column reveals one value; the t blinding
  // rows keep them independent of the witness while t >= points + 2.
  std::map<Column, std::size_t> points;
  for (const auto& q : queries()) ++points[q.column];
  for (const auto& [col, count] : points)
    if (count > blinding_rows - 2)
      return fail(column_name(col) + " is queried at " + std::to_string(count) + " rotations, more than " +
                  std::to_string(blinding_rows - 2));
  return {};
}

Result<ConstraintSystem::Combined> ConstraintSystem::combine_selectors(const std::vector<std::vector<bool>>& enabled,
                                                                      SelectorValues values_wanted) const {
  if (auto v = validate(); !v) return fail(v.error());
  if (enabled.size() != num_selectors())
    return fail("selector assignment has " + std::to_string(enabled.size()) + " columns for " +
                std::to_string(num_selectors()) + " selectors");
  const unsigned d = degree();
  const std::size_t ns = num_selectors();

  // Degree of t over every constraint s * t of each simple selector; selectors
  // no constraint uses need no column at all.
  std::vector<unsigned> tdeg(ns, 0);
  std::vector<bool> used(ns, false);
  for (const auto& g : gates_)
    for (const auto& c : g.constraints)
      c.poly.for_each_selector([&](Selector s) {
        used[s.index] = true;
        tdeg[s.index] = std::max(tdeg[s.index], c.poly.degree() - 1);
      });
  for (const auto& l : lookups_)
    for (const auto& e : l.inputs) e.for_each_selector([&](Selector s) { used[s.index] = true; });

  // Whether two selectors share an enabled row (among the rows both list):
  // the rows packed 64 to a word once, so each pair costs n / 64 ANDs.
  std::vector<std::vector<std::uint64_t>> packed(ns);
  for (std::size_t i = 0; i < ns; ++i) {
    packed[i].assign((enabled[i].size() + 63) / 64, 0);
    for (std::size_t r = 0; r < enabled[i].size(); ++r)
      if (enabled[i][r]) packed[i][r / 64] |= std::uint64_t{1} << (r % 64);
  }
  auto overlap = [&](std::size_t i, std::size_t j) {
    const auto& a = packed[i];
    const auto& b = packed[j];
    for (std::size_t w = 0; w < a.size() && w < b.size(); ++w)
      if ((a[w] & b[w]) != 0) return true;
    return false;
  };

  Combined out;
  out.cs = *this;
  out.cs.degree_ = d;
  std::vector<std::optional<Expression>> replacement(ns);
  const std::size_t rows = enabled.empty() ? 0 : enabled[0].size();

  std::vector<bool> added(ns, false);
  for (std::size_t i = 0; i < ns; ++i) {
    if (added[i] || !used[i]) continue;
    std::vector<std::size_t> group{i};
    added[i] = true;
    if (selector_simple_[i]) {
      unsigned dg = tdeg[i];
      for (std::size_t j = i + 1; j < ns; ++j) {
        if (dg + group.size() >= d) break;  // nothing more fits
        if (added[j] || !used[j] || !selector_simple_[j]) continue;
        const unsigned dn = std::max(dg, tdeg[j]);
        if (dn + group.size() + 1 > d) continue;
        bool clash = false;
        for (std::size_t k : group) clash = clash || overlap(j, k);
        if (clash) continue;
        dg = dn;
        group.push_back(j);
        added[j] = true;
      }
    }
    std::string name = "selectors";
    for (std::size_t k : group) name += " " + selector_names_[k];
    const FixedColumn q = out.cs.fixed_column(name);
    const bool write = values_wanted == SelectorValues::written;
    std::vector<Fp> values(write ? rows : 0, Fp::zero());
    for (std::size_t label = 1; label <= group.size(); ++label) {
      const std::size_t s = group[label - 1];
      if (write)
        for (std::size_t r = 0; r < rows; ++r)
          if (enabled[s][r]) values[r] = Fp::from_u64(label);
      // q * prod_{h != label} (h - q): zero where q is 0 or another label.
      Expression e = q.cur();
      for (std::size_t h = 1; h <= group.size(); ++h)
        if (h != label) e = e * (Expression::constant(h) - q.cur());
      replacement[s] = e;
    }
    if (write) out.selector_columns.push_back(std::move(values));
  }

  auto subst = [&](Selector s) { return *replacement.at(s.index); };
  for (auto& g : out.cs.gates_) {
    g.selector.reset();
    for (auto& c : g.constraints) c.poly = c.poly.substitute_selectors(subst);
  }
  for (auto& l : out.cs.lookups_)
    for (auto& e : l.inputs) e = e.substitute_selectors(subst);
  out.cs.selector_names_.clear();
  out.cs.selector_simple_.clear();
  out.cs.rebuild_queries();
  if (auto v = out.cs.validate(); !v) return fail(v.error().context("selector combining broke the circuit's rules"));
  return out;
}

}  // namespace zuv::zk
