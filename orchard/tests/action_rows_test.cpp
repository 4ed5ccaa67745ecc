// Every row of a repeated step is load-bearing, and the key enables each gate
// on exactly the rows its gadget says.
//
// A gadget that enables a gate over a run of rows (Poseidon's rounds, the
// Sinsemilla steps, the multiplications' windows and bits, the range checks'
// words, the Merkle levels) must have it on every row of the run: a row left
// out lets a prover write anything there while every row around it still
// holds, and the constraint coverage does not see it (the constraint is
// broken alone on the other rows) nor does the single-cell sweep (every cell
// of that row is still read by the neighbouring row's gate).
//
// - ActionStepRows: for every row of one run of each kind, a prover that
//   breaks that row's step and keeps every other row consistent, as a forger
//   does (the step run honestly up to the row, the rest recomputed from there,
//   or the row's cells solved so that the neighbours still hold). The checker
//   must refuse it naming exactly that row's gate and nothing else. Runs of
//   one kind are laid out by one piece of code, so one region of each kind is
//   checked (both Sinsemilla chips; all 32 Merkle levels of an action).
// - ActionSelectorRows: the built-in key's selector rows and the layout's tag
//   columns against the rows each gadget states for itself (written here from
//   its definition: Poseidon's round counts, the pieces of each hash, the
//   windows of each multiplication), both ways: no row on outside its range,
//   no row of the range off.
//
// Checker only (the coverage test shows the checker and the verifier agree
// on a witness of each kind), about a second.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orchard/action_verifying_key.hpp"
#include "orchard/circuit_action.hpp"
#include "orchard/poseidon_constants.hpp"
#include "orchard/sinsemilla.hpp"
#include "orchard/tests/action_cells.hpp"
#include "orchard/tests/action_coverage.hpp"
#include "orchard/tests/action_support.hpp"
#include "orchard/tests/circuit_support.hpp"
#include "zk/checker.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Fq;
using pasta::Limbs;
using pasta::PallasPoint;

namespace {

using testing::chips;
using testing::Trial;
using Writes = std::vector<std::pair<Cell, Fp>>;

// What the gadgets state about themselves (their headers), written out here
// so that the layout code is checked against it rather than against itself.
constexpr std::size_t kHalfFull = poseidon_detail::kFullRounds / 2;
constexpr std::size_t kPartial = poseidon_detail::kPartialRounds;
constexpr std::size_t kRounds = poseidon_detail::kFullRounds + kPartial;
bool full_round(std::size_t r) { return r < kHalfFull || r >= kHalfFull + kPartial; }
// Variable-base: row 0 doubles T; the hi half takes bits 254..130 on rows
// 1..125, the lo half bits 129..4 on rows 1..126; each half's last bit is its
// last step.
constexpr std::size_t kHiSteps = 254 - 130 + 1, kLoSteps = 129 - 4 + 1;
// Fixed-base: 85 windows of three bits for 255 bits, 22 for a 64-bit magnitude.
constexpr std::size_t kFullWindows = 85, kShortWindows = 22;
// Words of each Sinsemilla message, piece by piece, by its length.
const std::map<std::size_t, std::vector<std::size_t>>& hash_pieces() {
  static const std::map<std::size_t, std::vector<std::size_t>> pieces = {
      {109, {25, 1, 25, 6, 1, 25, 25, 1}},  // NoteCommit: 250, 10, 250, 60, 10, 250, 250, 10 bits
      {52, {25, 2, 25}},                    // MerkleCRH: 250, 20, 250 bits
      {51, {25, 1, 24, 1}},                 // CommitIvk: 250, 10, 240, 10 bits
  };
  return pieces;
}
// The width of each short range check, by its caller's name.
const std::map<std::string, unsigned>& short_check_bits() {
  static const std::map<std::string, unsigned> bits = {
      {"merkle b_1", 5},         {"merkle b_2", 5},         {"note-commit b_0", 4},
      {"note-commit b_3", 4},    {"note-commit d_2", 8},    {"note-commit e_0", 6},
      {"note-commit e_1", 4},    {"note-commit g_1", 9},    {"note-commit h_0", 5},
      {"note-commit y(g_d) k_0", 9}, {"note-commit y(g_d) k_2", 4}, {"note-commit y(pk_d) k_0", 9},
      {"note-commit y(pk_d) k_2", 4}, {"commit-ivk b_0", 4}, {"commit-ivk b_2", 5},
      {"commit-ivk d_0", 9},
  };
  return bits;
}

// Writes a prover's cells into an honest layout, rechecks every rule that
// reads them and puts the honest values back. "" when the checker names only
// `gate` (a gate, or a lookup with `lookup`) on `row`; otherwise what it saw.
std::string refused_by_only(zk::Assignment& asg, const zk::Checker& checker,
                            const Writes& writes, const std::string& gate, std::size_t row, bool lookup = false) {
  std::vector<Fp> old;
  std::vector<Cell> cells;
  for (const auto& [c, v] : writes) {
    old.push_back(asg.value(c));
    cells.push_back(c);
    asg.set(c, v);
  }
  const auto fs = checker.recheck(cells);
  for (std::size_t i = writes.size(); i-- > 0;) asg.set(writes[i].first, old[i]);
  if (fs.empty()) return "accepted (" + std::to_string(writes.size()) + " cells written)";
  for (const auto& f : fs) {
    const auto kind = lookup ? zk::Failure::Kind::lookup : zk::Failure::Kind::gate;
    if (f.kind != kind || f.gate != gate || f.row != row)
      return "refused by another rule than " + gate + " on row " + std::to_string(row) + ": " + f.message;
  }
  return "";
}

Cell cell(AdviceColumn col, std::size_t row) { return Cell{col, row}; }

AffinePoint plus_generator(const AffinePoint& a) {
  return AffinePoint::of(a.to_point() + PallasPoint::generator());
}

// ---- Poseidon ----

// States from round `from` on, each round applied to the state before it.
void poseidon_rounds_from(PoseidonWitness& w, std::size_t from) {
  using namespace poseidon_detail;
  for (std::size_t r = from; r < kRounds; ++r) {
    PoseidonState t;
    for (std::size_t i = 0; i < kWidth; ++i) {
      t[i] = w.states[r][i] + Fp::from_limbs_reduced(kRoundConstants[r][i]);
      if (full_round(r) || i == 0) t[i] = t[i].square().square() * t[i];
    }
    for (std::size_t i = 0; i < kWidth; ++i) {
      w.states[r + 1][i] = Fp::zero();
      for (std::size_t j = 0; j < kWidth; ++j) w.states[r + 1][i] += Fp::from_limbs_reduced(kMds[i][j]) * t[j];
    }
  }
}

TEST(ActionStepRows, EveryPoseidonRoundRefusesAStateItDoesNotGive) {
  Trial run;
  const Fp a = Fp::from_u64(0x5eed), b = Fp::from_u64(0xfeed);
  const PoseidonWitness honest = poseidon_witness(a, b);
  chips().poseidon.hash(run.layout(), run.input(a), run.input(b), honest);
  const std::size_t r0 = testing::region_start(run, "poseidon");
  const zk::Checker checker(testing::cs(), run.asg());
  std::size_t rows = 0;
  // The state after round r one more than the round gives, every later round from there.
  for (std::size_t r = 0; r < kRounds; ++r) {
    PoseidonWitness w = honest;
    w.states[r + 1][0] += Fp::one();
    poseidon_rounds_from(w, r + 1);
    Writes writes;
    for (std::size_t row = r + 1; row <= kRounds; ++row)
      for (std::size_t i = 0; i < 3; ++i) writes.emplace_back(cell(chips().advice[6 + i], r0 + row), w.states[row][i]);
    const std::string gate = full_round(r) ? "poseidon full round" : "poseidon partial round";
    EXPECT_EQ(refused_by_only(run.asg(), checker, writes, gate, r0 + r), "") << "round " << r;
    ++rows;
  }
  EXPECT_EQ(rows, 64u);
  std::printf("poseidon: %zu round rows\n", rows);
}

// ---- Sinsemilla ----

// The accumulators A_0 = Q, A_1, ..., A_n of a hash, and its steps from
// `from` on recomputed from `a` (the accumulator before that step).
std::vector<AffinePoint> sinsemilla_steps_from(SinsemillaWitness& w, std::size_t from, AffinePoint a) {
  const Fp two = Fp::from_u64(2);
  std::vector<AffinePoint> acc{a};
  for (std::size_t j = from; j < w.x_a.size(); ++j) {
    const auto m = static_cast<std::uint32_t>(w.z[j].to_limbs()[0] & 1023);
    const AffinePoint p = AffinePoint::of(sinsemilla_s(m));
    const Fp l1 = (a.y - p.y) * (a.x - p.x).inverse();
    const Fp x_r = l1.square() - a.x - p.x;
    const Fp l2 = two * a.y * (a.x - x_r).inverse() - l1;
    const Fp x = l2.square() - a.x - x_r;
    w.x_a[j] = a.x;
    w.lambda1[j] = l1;
    w.lambda2[j] = l2;
    a = {x, l2 * (a.x - x) - a.y};
    acc.push_back(a);
  }
  w.result = a;
  return acc;
}

TEST(ActionStepRows, EverySinsemillaStepRefusesAnAccumulatorItDoesNotGive) {
  // A Merkle hash (pieces of 25, 2 and 25 words: every tag) on each chip.
  for (std::size_t chip = 0; chip < 2; ++chip) {
    SCOPED_TRACE(chip == 0 ? "left" : "right");
    Trial run;
    const MerkleLevelWitness level =
        merkle_level_witness(7, Fp::from_u64(0x1234567) * Fp::from_u64(0x9e3779b97f4a7c15ULL).square(),
                             Fp::from_u64(0x7654321).square().square(), true);
    const SinsemillaChip& s = chips().sinsemilla[chip];
    s.hash_to_point(run.layout(), level.hash);
    const std::size_t r0 = testing::region_start(run, "sinsemilla hash");
    const zk::Checker checker(testing::cs(), run.asg());
    const auto& c = s.columns();
    SinsemillaWitness replay = level.hash;
    const std::vector<AffinePoint> acc = sinsemilla_steps_from(replay, 0, level.hash.q);
    const std::size_t n = level.hash.x_a.size();
    ASSERT_EQ(n, 52u);
    ASSERT_EQ(replay.result, level.hash.result);
    const std::string gate = std::string("sinsemilla ") + (chip == 0 ? "left" : "right") + " step";
    // The accumulator after step i another point, every later step from there.
    for (std::size_t i = 0; i < n; ++i) {
      SinsemillaWitness w = level.hash;
      sinsemilla_steps_from(w, i + 1, plus_generator(acc[i + 1]));
      Writes writes;
      for (std::size_t j = i + 1; j < n; ++j) {
        writes.emplace_back(cell(c[0], r0 + j), w.x_a[j]);
        writes.emplace_back(cell(c[3], r0 + j), w.lambda1[j]);
        writes.emplace_back(cell(c[4], r0 + j), w.lambda2[j]);
      }
      writes.emplace_back(cell(c[0], r0 + n), w.result.x);
      writes.emplace_back(cell(c[3], r0 + n), w.result.y);
      EXPECT_EQ(refused_by_only(run.asg(), checker, writes, gate, r0 + i), "") << "step " << i;
    }
    std::printf("sinsemilla %s: %zu step rows\n", chip == 0 ? "left" : "right", n);
  }
}

// ---- range checks ----

TEST(ActionStepRows, EveryRangeCheckWordRefusesAWordOutOfRange) {
  Trial run;
  // 25 words, each below 1023, so that one more stays a word.
  Fp value;
  for (std::size_t j = 25; j-- > 0;) value = value * pow2(10) + Fp::from_u64(17 + 40 * j);
  const std::size_t words = 25;
  const auto z = chips().range.witness_check(run.layout(), "rows", value, words, false);
  const std::size_t r0 = testing::region_start(run, "range check rows");
  const zk::Checker checker(testing::cs(), run.asg());
  // z_(i+1) one more: word i is 2^10 less (out of range), word i + 1 one more.
  for (std::size_t i = 0; i < words; ++i)
    EXPECT_EQ(refused_by_only(run.asg(), checker, {{z[i + 1], run.value(z[i + 1]) + Fp::one()}},
                              "10-bit range", r0 + i, true),
              "")
        << "word " << i;
  std::printf("range check: %zu word rows\n", words);
}

// ---- variable-base multiplication ----

TEST(ActionStepRows, EveryVariableBaseRowRefusesAStepItDoesNotTake) {
  Trial run;
  const AffinePoint t = AffinePoint::of(PallasPoint::generator().mul(Fq::from_u64(0x7e57)));
  const Fp alpha = Fp::from_u64(0x31415926) * Fp::from_u64(0x9e3779b97f4a7c15ULL).square().square();
  const VarBaseWitness w = var_base_witness(alpha, t);
  chips().ecc.mul_variable(run.layout(), run.input(alpha), run.input_point(t), w);
  const std::size_t inc = testing::region_start(run, "variable-base incomplete");
  const std::size_t rounds = testing::region_start(run, "variable-base complete rounds and last bit");
  const zk::Checker checker(testing::cs(), run.asg());
  const auto& a = chips().advice;
  const Fp two = Fp::from_u64(2);
  // Row `row` of a half with a lambda1 one more and lambda2 solved so that
  // 2 y_A (what the row above reads of it) stays: only the row's own step
  // can refuse it.
  struct Half {
    const char* name;
    std::size_t steps, xa, l1, l2;
  };
  std::size_t checked = 0;
  for (const Half& h : {Half{"hi", kHiSteps, 3, 4, 5}, Half{"lo", kLoSteps, 7, 8, 9}}) {
    for (std::size_t step = 1; step <= h.steps; ++step) {
      const std::size_t row = inc + step;
      const Fp xa = run.value(cell(a[h.xa], row)), xt = t.x;
      const Fp l1 = run.value(cell(a[h.l1], row)), l2 = run.value(cell(a[h.l2], row));
      const Fp y2 = (l1 + l2) * (xa - (l1.square() - xa - xt));
      const Fp l1b = l1 + Fp::one();
      const Fp l2b = y2 * (two * xa + xt - l1b.square()).inverse() - l1b;
      const std::string gate =
          std::string("variable-base ") + h.name + (step == h.steps ? " last step" : " step");
      EXPECT_EQ(refused_by_only(run.asg(), checker, {{cell(a[h.l1], row), l1b}, {cell(a[h.l2], row), l2b}},
                                gate, row),
                "")
          << h.name << " row " << step;
      ++checked;
    }
  }
  // The complete rounds (two additions for each of bits 3, 2, 1) and the last
  // bit: a lambda one more.
  for (std::size_t row = 0; row < 7; ++row) {
    const Cell lambda = cell(a[4], rounds + row);
    EXPECT_EQ(refused_by_only(run.asg(), checker, {{lambda, run.value(lambda) + Fp::one()}},
                              "complete addition", rounds + row),
              "")
        << "complete round row " << row;
    ++checked;
  }
  EXPECT_EQ(checked, kHiSteps + kLoSteps + 7);
  std::printf("variable-base: %zu step rows (hi %zu, lo %zu, complete 7)\n", checked, kHiSteps, kLoSteps);
}

// ---- fixed-base multiplication ----

using testing::fixed_base_refill;

TEST(ActionStepRows, EveryFixedBaseRowRefusesAWindowOrSumItDoesNotGive) {
  Trial run;
  const Limbs scalar = {0x0123456789abcdefULL, 0xfedcba9876543210ULL, 0x0f1e2d3c4b5a6978ULL, 0x1122334455667788ULL};
  const FixedBaseWitness honest = fixed_base_witness(FixedBaseId::spend_auth_g, scalar);
  chips().ecc.mul_fixed_full(run.layout(), honest);
  const std::size_t r0 = testing::region_start(run, "fixed-base multiplication");
  const zk::Checker checker(testing::cs(), run.asg());
  const auto& a = chips().advice;
  const std::size_t n = honest.m.size();
  ASSERT_EQ(n, kFullWindows);
  const FixedBaseTable& table = fixed_base_table(FixedBaseId::spend_auth_g);
  // Every cell from row `from` down that the running points fill.
  auto points_from = [&](const FixedBaseWitness& w, std::size_t from, Writes& out) {
    for (std::size_t i = std::max<std::size_t>(from, 1); i < n; ++i) {
      out.emplace_back(cell(a[2], r0 + i), w.acc[i].x);
      out.emplace_back(cell(a[3], r0 + i), w.acc[i].y);
    }
    const CompleteAddWitness& l = w.last;
    for (const auto& [col, v] : {std::pair{4, l.lambda}, {5, l.alpha}, {6, l.beta}, {7, l.gamma}, {8, l.delta}})
      out.emplace_back(cell(a[static_cast<std::size_t>(col)], r0 + n - 1), v);
    out.emplace_back(cell(a[2], r0 + n), l.r.x);
    out.emplace_back(cell(a[3], r0 + n), l.r.y);
  };
  std::size_t windows = 0, additions = 0;
  // Window i another curve point (not its window's x), with the u its y
  // sign needs; every running point from there.
  for (std::size_t i = 0; i < n; ++i) {
    FixedBaseWitness w = honest;
    AffinePoint p = w.m[i];
    std::optional<Fp> u;
    while (!u) {
      p = plus_generator(p);
      u = (p.y + table.z[i]).sqrt_vartime();
    }
    w.m[i] = p;
    w.u[i] = *u;
    if (i == 0) w.acc[1] = p;
    fixed_base_refill(w, 1);
    Writes writes = {{cell(a[0], r0 + i), p.x}, {cell(a[1], r0 + i), p.y}, {cell(a[4], r0 + (i + 1 == n ? n : i)), *u}};
    points_from(w, i, writes);
    const std::string gate = i + 1 < n ? "fixed-base window" : "fixed-base last window";
    EXPECT_EQ(refused_by_only(run.asg(), checker, writes, gate, r0 + i), "") << "window " << i;
    ++windows;
  }
  // The running point after row i's addition another point, every later one from there.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    FixedBaseWitness w = honest;
    w.acc[i + 1] = plus_generator(w.acc[i + 1]);
    fixed_base_refill(w, i + 1);
    Writes writes;
    points_from(w, i + 1, writes);
    EXPECT_EQ(refused_by_only(run.asg(), checker, writes, "incomplete addition", r0 + i), "")
        << "addition row " << i;
    ++additions;
  }
  {
    const Cell lambda = cell(a[4], r0 + n - 1);
    EXPECT_EQ(refused_by_only(run.asg(), checker, {{lambda, run.value(lambda) + Fp::one()}},
                              "complete addition", r0 + n - 1),
              "");
    ++additions;
  }
  EXPECT_EQ(windows, kFullWindows);
  EXPECT_EQ(additions, kFullWindows - 1);
  std::printf("fixed-base: %zu window rows, %zu addition rows\n", windows, additions);
}

// ---- the action: Merkle levels and the key's selector rows ----

const ActionAssignment& honest_action() {
  static const ActionAssignment a = [] {
    auto rng = orchard::testing::seeded(45);
    const auto st = orchard::testing::statement(1, rng);
    const auto v = decode_action(st.instances[0], st.witnesses[0]);
    EXPECT_TRUE(v.has_value());
    return ActionCircuit::get().synthesize(plan_action(*v));
  }();
  return a;
}

TEST(ActionStepRows, EveryMerkleLevelRefusesABrokenSwapAndDecomposition) {
  const ActionAssignment& action = honest_action();
  ASSERT_FALSE(action.asg->error());
  zk::Assignment& asg = *action.asg;
  const zk::ConstraintSystem& system = ActionCircuit::get().cs();
  const zk::Checker checker(system, asg);
  const testing::ActionCells cells(action);
  ASSERT_EQ(cells.count("merkle swap"), kPathLevels);
  std::size_t levels = 0;
  for (std::size_t l = 0; l < kPathLevels; ++l) {
    // Levels 0-15 on the left chip (a0-a4), 16-31 on the right (a5-a9).
    const std::size_t o = l < 16 ? 0 : 5;
    const std::string tag = l < 16 ? "left" : "right";
    // The swap row's sibling one more: left and right no longer the swap of node and sibling.
    const std::size_t swap = cells.region("merkle swap", l);
    const Cell sibling = cells.at(swap, o + 1, 0);
    EXPECT_EQ(refused_by_only(asg, checker, {{sibling, asg.value(sibling) + Fp::one()}},
                              "merkle " + tag + " swap", cells.start(swap)),
              "")
        << "level " << l;
    // b_1 another 5-bit value, its range check written for it: the pieces no
    // longer spell left and right.
    const std::size_t d = cells.region("merkle decomposition", l);
    const std::size_t b1_check = cells.region("short range check merkle b_1", l);
    const Cell b1 = cells.at(d, o + 2, 1);
    const std::uint64_t old = asg.value(b1).to_limbs()[0];
    const Fp other = Fp::from_u64(old < 31 ? old + 1 : old - 1);
    EXPECT_EQ(refused_by_only(asg, checker,
                              {{b1, other},
                               {cells.at(b1_check, 10, 0), other},
                               {cells.at(b1_check, 10, 1), other * Fp::from_u64(32)}},
                              "merkle " + tag + " decomposition", cells.start(d)),
              "")
        << "level " << l;
    ++levels;
  }
  std::printf("merkle: %zu levels, a swap row and a decomposition row each\n", levels);
}

// The rows each gadget of one laid-out action states for its selectors and
// tags, from the regions it laid out (name, first and last row).
struct Stated {
  std::map<std::string, std::set<std::size_t>> selectors;         // selector name -> rows
  std::map<std::string, std::map<std::size_t, std::uint64_t>> tags;  // tag column -> row -> value (else 0)
  std::vector<std::string> unknown;                                // regions no rule here describes
};

Stated stated_rows(const zk::Assignment& asg) {
  Stated s;
  auto on = [&](const std::string& sel, std::size_t from, std::size_t to) {
    for (std::size_t r = from; r <= to; ++r) s.selectors[sel].insert(r);
  };
  for (std::size_t reg = 0; reg < asg.num_regions(); ++reg) {
    const std::string& name = asg.region_name(reg);
    const auto& cells = asg.region_cells(reg);
    if (cells.empty()) continue;
    std::size_t first = cells[0].row, last = cells[0].row;
    bool left = false;
    for (const Cell& c : cells) {
      first = std::min(first, c.row);
      last = std::max(last, c.row);
      if (c.column.kind == zk::ColumnKind::advice && c.column.index < 5) left = true;
    }
    const std::string lane = left ? "left" : "right";
    const std::size_t r = first;
    if (name == "action") {
      on("action q", r, r);
    } else if (name == "witness point") {
      on("ecc q_point", r, r);
    } else if (name == "complete addition") {
      on("ecc q_add", r, r);
    } else if (name == "poseidon") {
      on("poseidon q_full", r, r + kHalfFull - 1);
      on("poseidon q_partial", r + kHalfFull, r + kHalfFull + kPartial - 1);
      on("poseidon q_full", r + kHalfFull + kPartial, r + kRounds - 1);
    } else if (name == "sinsemilla hash") {
      const std::size_t words = last - first;
      on("sinsemilla " + lane + " q_S4", r, r);
      const auto it = hash_pieces().find(words);
      if (it == hash_pieces().end()) {
        s.unknown.push_back(name + " of " + std::to_string(words) + " words");
        continue;
      }
      std::size_t row = r;
      for (std::size_t p = 0; p < it->second.size(); ++p)
        for (std::size_t j = 0; j < it->second[p]; ++j, ++row)
          s.tags["sinsemilla " + lane + " tag"][row] = j + 1 < it->second[p] ? 1 : p + 1 < it->second.size() ? 3 : 2;
    } else if (name == "merkle swap") {
      on("merkle " + lane + " q_swap", r, r);
    } else if (name == "merkle decomposition") {
      on("merkle " + lane + " q_decompose", r, r);
    } else if (name == "note commitment decomposition") {
      const std::pair<const char*, std::size_t> rows[] = {{"b", 0},     {"d", 2},      {"e", 4},    {"g", 5},
                                                           {"h", 7},     {"gd_x", 8},   {"pkd_x", 10}, {"value", 12},
                                                           {"rho", 13},  {"psi", 15},   {"y", 17},   {"y", 19}};
      for (const auto& [q, at] : rows) on("note-commit " + lane + " q_" + q, r + at, r + at);
    } else if (name == "commit-ivk canonicity") {
      on("commit-ivk q_canonicity", r, r);
    } else if (name.rfind("fixed-base multiplication", 0) == 0) {
      const bool short_scalar = name == "fixed-base multiplication by a short scalar";
      const std::size_t w = short_scalar ? kShortWindows : kFullWindows;
      on("ecc q_fb_window", r, r + w - 2);
      on("ecc q_add_incomplete", r + 1, r + w - 2);
      on("ecc q_add", r + w - 1, r + w - 1);
      on("ecc q_fb_last", r + w - 1, r + w - 1);
      if (short_scalar) on("ecc q_fb_short_top", r + w - 1, r + w - 1);
    } else if (name == "base-field scalar canonicity") {
      on("ecc q_fb_canon", r, r);
    } else if (name == "short scalar sign") {
      on("ecc q_fb_short_sign", r, r);
    } else if (name == "variable-base incomplete") {
      for (const char* q : {"ecc q_vb_double", "ecc q_vb_init_hi", "ecc q_vb_init_lo"}) on(q, r, r);
      on("ecc q_vb_loop_hi", r + 1, r + kHiSteps - 1);
      on("ecc q_vb_last_hi", r + kHiSteps, r + kHiSteps);
      on("ecc q_vb_loop_lo", r + 1, r + kLoSteps - 1);
      on("ecc q_vb_last_lo", r + kLoSteps, r + kLoSteps);
    } else if (name == "variable-base complete rounds and last bit") {
      on("ecc q_add", r, r + 6);  // (A + (+-T)) + A for bits 3, 2, 1, then A + B
      on("ecc q_vb_lsb", r + 6, r + 6);
    } else if (name == "variable-base bits") {
      on("ecc q_vb_bits", r, r);
    } else if (name == "variable-base overflow") {
      on("ecc q_vb_overflow", r, r);
    } else if (name.rfind("short range check ", 0) == 0) {
      const auto it = short_check_bits().find(name.substr(std::string("short range check ").size()));
      if (it == short_check_bits().end()) {
        s.unknown.push_back(name);
        continue;
      }
      on("range q_short_" + std::to_string(it->second), r, r);
      s.tags["range tag"][r] = 1;
      s.tags["range tag"][r + 1] = 1;
    } else if (name.rfind("range check ", 0) == 0) {
      for (std::size_t row = r; row < last; ++row) s.tags["range tag"][row] = 2;  // z_W's row looks nothing up
    } else if (name != "action inputs" && name != "sinsemilla table" && name != "constants") {
      s.unknown.push_back(name);
    }
  }
  return s;
}

std::string list_rows(const std::set<std::size_t>& rows) {
  std::string out;
  std::size_t shown = 0;
  for (std::size_t r : rows) {
    if (shown++ == 8) return out + " ...";
    out += " " + std::to_string(r);
  }
  return out;
}

TEST(ActionSelectorRows, TheKeyEnablesEachGateExactlyOnTheRowsItsGadgetStates) {
  const ActionAssignment& action = honest_action();
  const zk::Assignment& asg = *action.asg;
  const zk::ConstraintSystem& system = ActionCircuit::get().cs();
  const Stated stated = stated_rows(asg);
  EXPECT_TRUE(stated.unknown.empty()) << "regions whose rows no gadget states here: " << stated.unknown.front();

  // The selector rows the built-in verifying key was made with.
  const auto bits = action_selector_row_bits();
  const std::size_t rows = std::size_t{1} << kActionK, row_bytes = rows / 8;
  ASSERT_EQ(bits.size(), system.num_selectors() * row_bytes);
  std::set<std::string> names;
  std::size_t enabled = 0;
  for (std::uint32_t s = 0; s < system.num_selectors(); ++s) {
    const std::string& name = system.name_of(zk::Selector{s});
    names.insert(name);
    std::set<std::size_t> on;
    for (std::size_t r = 0; r < rows; ++r)
      if ((bits[s * row_bytes + r / 8] >> (r % 8)) & 1) on.insert(r);
    const auto it = stated.selectors.find(name);
    const std::set<std::size_t> want = it == stated.selectors.end() ? std::set<std::size_t>{} : it->second;
    std::set<std::size_t> extra, missing;
    for (std::size_t r : on)
      if (!want.contains(r)) extra.insert(r);
    for (std::size_t r : want)
      if (!on.contains(r)) missing.insert(r);
    EXPECT_TRUE(extra.empty()) << name << " is on outside its gadget's rows:" << list_rows(extra);
    EXPECT_TRUE(missing.empty()) << name << " is off on rows its gadget states:" << list_rows(missing);
    enabled += on.size();
  }
  for (const auto& [name, _] : stated.selectors) EXPECT_TRUE(names.contains(name)) << "no selector " << name;

  // The tag columns: each row's value what its gadget states, 0 elsewhere.
  std::size_t tagged = 0;
  for (const std::string tag : {"range tag", "sinsemilla left tag", "sinsemilla right tag"}) {
    std::optional<zk::Column> col;
    for (std::uint32_t i = 0; i < system.num_fixed(); ++i)
      if (system.name_of(zk::Column{zk::ColumnKind::fixed, i}) == tag) col = zk::Column{zk::ColumnKind::fixed, i};
    ASSERT_TRUE(col.has_value()) << "no column " << tag;
    const auto it = stated.tags.find(tag);
    ASSERT_NE(it, stated.tags.end()) << tag;
    std::set<std::size_t> wrong;
    for (std::size_t r = 0; r < asg.usable_rows(); ++r) {
      const auto w = it->second.find(r);
      const Fp want = Fp::from_u64(w == it->second.end() ? 0 : w->second);
      if (asg.value(*col, r) != want) wrong.insert(r);
      if (!asg.value(*col, r).is_zero()) ++tagged;
    }
    EXPECT_TRUE(wrong.empty()) << tag << " differs from its gadgets' statement on rows" << list_rows(wrong);
  }
  std::printf("%zu selector rows of %zu selectors and %zu tag rows as their gadgets state\n", enabled,
              static_cast<std::size_t>(system.num_selectors()), tagged);
}

}  // namespace
}  // namespace zuv::orchard::circuit
