#pragma once
// Shared fixture of the circuit chip tests: every chip configured once per
// process on one constraint system, fresh assignments with the Sinsemilla
// table loaded, input cells, and three tools the gadget tests share:
//   - failure matching ("the checker refuses, naming this constraint"),
//   - the single-cell mutation sweep over a gadget's regions (incremental
//     checker), which skips only the cells the gadget reported free,
//   - coverage: which constraints of a gadget's own gates and lookups ever
//     failed across its tables.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orchard/circuit_chips.hpp"
#include "zk/checker.hpp"

namespace zuv::orchard::circuit::testing {

using pasta::Fp;

inline constexpr unsigned kK = 11;

struct Fixture {
  zk::ConstraintSystem cs;
  OrchardChips chips;
  Fixture() : chips(OrchardChips::configure(cs)) {}
};

inline const Fixture& fixture() {
  static const Fixture f;
  return f;
}
inline const OrchardChips& chips() { return fixture().chips; }
inline const zk::ConstraintSystem& cs() { return fixture().cs; }

// One assignment with the lanes apart: left, right and range from row 0, the
// wide lane (and the input cells) from row 1,024.
class Trial {
 public:
  static constexpr std::size_t kWideStart = 1024;
  Trial() : asg_(std::make_unique<zk::Assignment>(cs(), kK)), layout_(*asg_) {
    chips().load_tables(*asg_);
    layout_.set_next(Lane::wide, kWideStart);
  }
  Trial(const Trial&) = delete;
  Trial& operator=(const Trial&) = delete;

  zk::Assignment& asg() { return *asg_; }
  const zk::Assignment& asg() const { return *asg_; }
  Layout& layout() { return layout_; }

  // A cell holding v, in a region of its own (a0 of one wide row).
  Cell input(const Fp& v) {
    Region r = layout_.region("input", Lane::wide, 1);
    return r.assign_advice(chips().advice[0], 0, v);
  }
  EccPoint input_point(const AffinePoint& p) {
    Region r = layout_.region("input point", Lane::wide, 1);
    return {r.assign_advice(chips().advice[0], 0, p.x), r.assign_advice(chips().advice[1], 0, p.y)};
  }
  Fp value(const Cell& c) const { return asg_->value(c); }
  AffinePoint value(const EccPoint& p) const { return {asg_->value(p.x), asg_->value(p.y)}; }

  std::vector<zk::Failure> check() const { return zk::Checker(cs(), *asg_).check(); }

 private:
  std::unique_ptr<zk::Assignment> asg_;
  Layout layout_;
};

inline std::string describe(const std::vector<zk::Failure>& fs, std::size_t max = 6) {
  std::string s;
  for (std::size_t i = 0; i < fs.size() && i < max; ++i) s += "\n  " + fs[i].message;
  if (fs.size() > max) s += "\n  ... " + std::to_string(fs.size() - max) + " more";
  return s.empty() ? " (no failure)" : s;
}

// What a failure is expected to name: a gate and constraint, a lookup
// (constraint empty), or a copy constraint ("copy").
struct Expect {
  std::string gate, constraint;
};
inline const Expect kCopy{"copy", ""};

inline bool names(const zk::Failure& f, const Expect& e) {
  if (e.gate == "copy") return f.kind == zk::Failure::Kind::copy;
  if (f.gate != e.gate) return false;
  return e.constraint.empty() ? f.kind == zk::Failure::Kind::lookup : f.constraint == e.constraint;
}
inline bool any_names(const std::vector<zk::Failure>& fs, const Expect& e) {
  for (const auto& f : fs)
    if (names(f, e)) return true;
  return false;
}

// The gates and lookups each gadget's tests answer for in their coverage
// check; every one of the constraint system's belongs to exactly one suite.
struct Owned {
  std::vector<std::string> gates, lookups;
};
inline Owned owned(const std::string& suite) {
  Owned o;
  if (suite == "range") {
    for (unsigned n : kShortCheckBits) o.gates.push_back("short range check " + std::to_string(n) + " bits");
    o.lookups = {"10-bit range"};
  } else if (suite == "ecc") {
    o.gates = {"witness point", "witness point or identity", "incomplete addition", "complete addition",
               "fixed-base window", "fixed-base last window", "fixed-base short top window", "fixed-base short sign",
               "base-field scalar canonicity", "variable-base double", "variable-base hi first point",
               "variable-base lo first point", "variable-base hi step", "variable-base lo step",
               "variable-base hi last step", "variable-base lo last step", "variable-base complete-round bits",
               "variable-base last bit", "variable-base overflow"};
  } else if (suite == "sinsemilla") {
    for (const std::string tag : {"left", "right"}) {
      for (const char* g : {"sinsemilla %s initial y", "sinsemilla %s step", "merkle %s swap", "merkle %s decomposition"}) {
        std::string name = g;
        name.replace(name.find("%s"), 2, tag);
        o.gates.push_back(name);
      }
      o.lookups.push_back("sinsemilla " + tag + " generator");
    }
  } else if (suite == "poseidon") {
    o.gates = {"poseidon full round", "poseidon partial round"};
  } else if (suite == "note-commit") {
    for (const std::string tag : {"left", "right"})
      for (const char* g : {"b", "d", "e", "g", "h", "x(g_d)", "x(pk_d)", "value", "rho", "psi", "y"})
        o.gates.push_back("note-commit " + tag + " " + g);
  } else if (suite == "commit-ivk") {
    o.gates = {"commit-ivk canonicity"};
  }
  return o;
}
inline const std::vector<std::string> kSuites = {"range", "ecc", "sinsemilla", "poseidon", "note-commit", "commit-ivk"};

// Which constraints of the given gates and lookups failed at least once.
class Coverage {
 public:
  explicit Coverage(const Owned& o) : Coverage(o.gates, o.lookups) {}
  Coverage(const std::vector<std::string>& gates, const std::vector<std::string>& lookups) {
    for (const auto& g : cs().gates())
      for (const auto& name : gates)
        if (g.name == name)
          for (const auto& c : g.constraints) seen_[{g.name, c.name}] = false;
    for (const auto& l : cs().lookups())
      for (const auto& name : lookups)
        if (l.name == name) seen_[{l.name, ""}] = false;
    EXPECT_EQ(seen_.size() > 0, true);
    for (const auto& name : gates) EXPECT_TRUE(has_gate(name)) << "no gate named " << name;
  }
  void record(const std::vector<zk::Failure>& fs) {
    for (const auto& f : fs) {
      const bool lookup = f.kind == zk::Failure::Kind::lookup;
      auto it = seen_.find({f.gate, lookup ? "" : f.constraint});
      if (it != seen_.end() && (f.kind == zk::Failure::Kind::gate || lookup)) it->second = true;
    }
  }
  std::vector<std::string> never_failed() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : seen_)
      if (!v) out.push_back(k.second.empty() ? k.first : k.first + " / " + k.second);
    return out;
  }

 private:
  bool has_gate(const std::string& name) const {
    for (const auto& [k, v] : seen_)
      if (k.first == name) return true;
    return false;
  }
  std::map<std::pair<std::string, std::string>, bool> seen_;
};

inline void expect_full_coverage(const Coverage& cov) {
  const auto missed = cov.never_failed();
  std::string list;
  for (const auto& m : missed) list += "\n  " + m;
  EXPECT_TRUE(missed.empty()) << "constraints no case made fail:" << list;
}

// Changes every advice cell of the regions from `first_region` on alone and
// expects the incremental checker to refuse, except for the cells the
// gadgets reported free. Records what failed. Returns the cells checked.
inline std::size_t mutation_sweep(Trial& run, std::size_t first_region, Coverage* cov, const std::string& what) {
  zk::Assignment& asg = run.asg();
  const std::set<Cell> free(run.layout().free_cells().begin(), run.layout().free_cells().end());
  const zk::Checker checker(cs(), asg);
  std::size_t checked = 0;
  std::set<Cell> done;
  for (std::size_t r = first_region; r < asg.num_regions(); ++r) {
    for (const Cell& c : asg.region_cells(r)) {
      if (c.column.kind != zk::ColumnKind::advice || free.contains(c) || !done.insert(c).second) continue;
      const Fp old = asg.value(c);
      asg.set(c, old + Fp::one());
      const auto fs = checker.recheck({c});
      asg.set(c, old);
      EXPECT_FALSE(fs.empty()) << what << ": changing " << zk::cell_name(cs(), c) << " in region \""
                               << asg.region_name(r) << "\" alone went unnoticed";
      if (cov) cov->record(fs);
      ++checked;
    }
  }
  return checked;
}

// A dishonest witness: lay a gadget out with it, and the checker must refuse,
// naming `expected` among its failures.
struct DishonestCase {
  std::string why;
  std::function<void(Trial&)> build;
  Expect expected;
};

inline void run_dishonest(const std::vector<DishonestCase>& cases, Coverage& cov) {
  for (const auto& c : cases) {
    Trial run;
    c.build(run);
    ASSERT_FALSE(run.asg().error()) << c.why << ": " << run.asg().error()->message;
    const auto fs = run.check();
    EXPECT_TRUE(any_names(fs, c.expected))
        << c.why << ": expected " << c.expected.gate << " / " << c.expected.constraint << " among" << describe(fs);
    cov.record(fs);
  }
}

// An honest region for other inputs while the input cells keep their values:
// only copy constraints may catch it, and they must.
inline void expect_only_copies_fail(const Trial& run, const std::string& why) {
  const auto fs = run.check();
  EXPECT_FALSE(fs.empty()) << why << ": accepted";
  for (const auto& f : fs) EXPECT_EQ(f.kind, zk::Failure::Kind::copy) << why << ": " << f.message;
}

}  // namespace zuv::orchard::circuit::testing
