// The action circuit's wiring: every value the statement hands from one
// gadget to another travels by a copy constraint, and every constant a
// gadget rests on is tied to the constants column. A gadget that re-witnesses
// its input instead of copying it passes every honest test; only the copy
// cycles show it. Milliseconds: no key, no proof.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orchard/circuit_action.hpp"
#include "orchard/tests/action_cells.hpp"
#include "orchard/tests/action_support.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;

namespace {

using testing::ActionCells;
using testing::CopyCycles;

// A wire with an empty `from` asks only that `to` be a copy of some cell of another region.
struct Wire {
  // what labels the hand-over in failure messages; from and to must end up in one copy cycle, and
  // from is left as a default Cell when only the copy of to is checked.
  std::string what;
  Cell from, to;
};
// A cell that must share a copy cycle with the constants column holding value, checked through
// CopyCycles::tied_to_constant.
struct Tie {
  std::string what;
  Cell cell;
  Fp value;
};

// Seed 31 fixes the random statement, so the region and row offsets used below always read the
// same layout; the first instance and witness are decoded, planned and synthesized by the shared
// circuit.
ActionAssignment honest_assignment() {
  auto rng = orchard::testing::seeded(31);
  const auto st = orchard::testing::statement(1, rng);
  const auto v = decode_action(st.instances[0], st.witnesses[0]);
  EXPECT_TRUE(v.has_value());
  return ActionCircuit::get().synthesize(plan_action(*v));
}

// Cells are found by region name and index plus a column and a row offset from the region's start,
// so c.last(r) - c.start(r) is the offset of the region's last row.
std::vector<Wire> wires(const ActionCells& c) {
  using P = ActionCells::Point;
  using S = ActionCells::Sum;
  // The old NoteCommit uses the left lane and the new one the right; Merkle levels 0 to 15 use the
  // left lane and the rest the right.
  const std::size_t left = 0, right = 5;  // column 0 of each Sinsemilla lane
  // region(name, i) picks the i-th region of that name: index 0 here is the old note's
  // decomposition and index 1 the new note's.
  const std::size_t old_nc = c.region("note commitment decomposition", 0);
  const std::size_t new_nc = c.region("note commitment decomposition", 1);
  const std::size_t ivk = c.region("commit-ivk canonicity");
  const std::size_t poseidon = c.region("poseidon");
  const std::size_t inc = c.region("variable-base incomplete");
  const std::size_t rounds = c.region("variable-base complete rounds and last bit");
  const std::size_t bits = c.region("variable-base bits");
  const std::size_t over = c.region("variable-base overflow");
  const std::size_t nf_mul = c.region("fixed-base multiplication by a base-field element");
  const std::size_t v_mul = c.region("fixed-base multiplication by a short scalar");
  const std::size_t sign_row = c.region("short scalar sign");
  std::vector<Wire> w = {
      // Keys into CommitIvk and the nullifier's hash.
      {"x(ak) into CommitIvk", c.point_x(P::ak), c.at(ivk, 0, 0)},
      {"nk into CommitIvk", c.nk(), c.at(ivk, 0, 1)},
      {"nk into Poseidon", c.nk(), c.at(poseidon, 6, 0)},
      {"rho_old into Poseidon", c.rho_old(), c.at(poseidon, 7, 0)},
      {"rho_old into the old NoteCommit", c.rho_old(), c.at(old_nc, left, 13)},
      {"Poseidon's output into the nf scalar gate", c.at(poseidon, 6, c.last(poseidon) - c.start(poseidon)),
       c.poseidon_out_copy()},
      // The address: ivk into the variable-base multiplication, the base into every part of it.
      {"ivk into the overflow row's alpha", c.sum_x(S::ivk_sum), c.at(over, 0, 0)},
      {"x(g_d_old) into incomplete row 0", c.point_x(P::g_d_old), c.at(inc, 0, 0)},
      {"y(g_d_old) into incomplete row 0", c.point_y(P::g_d_old), c.at(inc, 1, 0)},
      {"x(g_d_old) into incomplete row 1", c.point_x(P::g_d_old), c.at(inc, 0, 1)},
      {"y(g_d_old) into incomplete row 1", c.point_y(P::g_d_old), c.at(inc, 1, 1)},
      {"x(g_d_old) into complete round 1", c.point_x(P::g_d_old), c.at(rounds, 0, 0)},
      {"x(g_d_old) into complete round 2", c.point_x(P::g_d_old), c.at(rounds, 0, 2)},
      {"x(g_d_old) into complete round 3", c.point_x(P::g_d_old), c.at(rounds, 0, 4)},
      {"y(g_d_old) into the bits row", c.point_y(P::g_d_old), c.at(bits, 0, 0)},
      {"x(g_d_old) into the last-bit row", c.point_x(P::g_d_old), c.at(rounds, 0, 7)},
      {"y(g_d_old) into the last-bit row", c.point_y(P::g_d_old), c.at(rounds, 1, 7)},
      {"x([ivk] g_d_old) is x(pk_d_old)", c.at(rounds, 2, 7), c.point_x(P::pk_d_old)},
      {"y([ivk] g_d_old) is y(pk_d_old)", c.at(rounds, 3, 7), c.point_y(P::pk_d_old)},
      // The old note.
      {"x(g_d_old) into the old NoteCommit", c.point_x(P::g_d_old), c.at(old_nc, left, 8)},
      {"y(g_d_old) into the old NoteCommit", c.point_y(P::g_d_old), c.at(old_nc, left, 17)},
      {"x(pk_d_old) into the old NoteCommit", c.point_x(P::pk_d_old), c.at(old_nc, left, 10)},
      {"y(pk_d_old) into the old NoteCommit", c.point_y(P::pk_d_old), c.at(old_nc, left, 19)},
      {"v_old into the old NoteCommit", c.v_old(), c.at(old_nc, left, 12)},
      {"psi_old into the old NoteCommit", c.psi_old(), c.at(old_nc, left, 15)},
      {"x(cm_old) into Merkle level 0", c.sum_x(S::cm_old), c.at("merkle swap", 0, left, 0)},
      // The nullifier.
      {"the nf scalar into the fixed-base z_0", c.nf_scalar(), c.at(nf_mul, 9, 0)},
      {"[scalar]K x into the nf addition", c.at(nf_mul, 2, c.last(nf_mul) - c.start(nf_mul)), c.sum_input(S::nf_sum, 0)},
      {"[scalar]K y into the nf addition", c.at(nf_mul, 3, c.last(nf_mul) - c.start(nf_mul)), c.sum_input(S::nf_sum, 1)},
      {"x(cm_old) into the nf addition", c.sum_x(S::cm_old), c.sum_input(S::nf_sum, 2)},
      {"y(cm_old) into the nf addition", c.sum_y(S::cm_old), c.sum_input(S::nf_sum, 3)},
      {"nf into the new NoteCommit's rho", c.sum_x(S::nf_sum), c.at(new_nc, right, 13)},
      // The randomised key and the value commitment.
      {"x(ak) into the rk addition", c.point_x(P::ak), c.sum_input(S::rk_sum, 0)},
      {"y(ak) into the rk addition", c.point_y(P::ak), c.sum_input(S::rk_sum, 1)},
      {"the magnitude into the short fixed-base z_0", c.magnitude(), c.at(v_mul, 9, 0)},
      {"the sign into the short multiplication", c.sign(), c.at(sign_row, 5, 0)},
      {"x([sign magnitude]V) into the cv addition", c.at(v_mul, 2, c.last(v_mul) - c.start(v_mul)),
       c.sum_input(S::cv_sum, 0)},
      {"y([sign magnitude]V) into the cv addition", c.at(sign_row, 6, 0), c.sum_input(S::cv_sum, 1)},
      // The new note.
      {"x(g_d_new) into the new NoteCommit", c.point_x(P::g_d_new), c.at(new_nc, right, 8)},
      {"y(g_d_new) into the new NoteCommit", c.point_y(P::g_d_new), c.at(new_nc, right, 17)},
      {"x(pk_d_new) into the new NoteCommit", c.point_x(P::pk_d_new), c.at(new_nc, right, 10)},
      {"y(pk_d_new) into the new NoteCommit", c.point_y(P::pk_d_new), c.at(new_nc, right, 19)},
      {"v_new into the new NoteCommit", c.v_new(), c.at(new_nc, right, 12)},
      {"psi_new into the new NoteCommit", c.psi_new(), c.at(new_nc, right, 15)},
      // The public inputs and the cells that compute or read them.
      {"instance 0 (anchor) into the root gate", c.instance(kAnchor), c.anchor()},
      {"instance 1 is x(cv)", c.instance(kCvX), c.sum_x(S::cv_sum)},
      {"instance 2 is y(cv)", c.instance(kCvY), c.sum_y(S::cv_sum)},
      {"instance 3 is nf", c.instance(kNf), c.sum_x(S::nf_sum)},
      {"instance 4 is x(rk)", c.instance(kRkX), c.sum_x(S::rk_sum)},
      {"instance 5 is y(rk)", c.instance(kRkY), c.sum_y(S::rk_sum)},
      {"instance 6 is cmx", c.instance(kCmx), c.sum_x(S::cm_new)},
      {"instance 7 into the spends gate", c.instance(kEnableSpends), c.action(6, 0)},
      {"instance 8 into the outputs gate", c.instance(kEnableOutputs), c.action(7, 0)},
  };
  // Inside the gadgets: pieces one region computes and another reads.
  std::vector<std::size_t> fixed_base;
  // The five full-width multiplications share one region name; the nullifier's and the value's
  // multiplications carry their own names and are added after them.
  for (std::size_t i = 0; i < c.count("fixed-base multiplication"); ++i)
    fixed_base.push_back(c.region("fixed-base multiplication", i));
  fixed_base.push_back(nf_mul);
  fixed_base.push_back(v_mul);
  for (std::size_t r : fixed_base) {
    // In each fixed-base region the first window's point sits in columns 0 and 1 of row 0 and must
    // be copied into the running point's columns 2 and 3 of row 1.
    w.push_back({"first window x into the running point of " + c.asg().region_name(r), c.at(r, 0, 0), c.at(r, 2, 1)});
    w.push_back({"first window y into the running point of " + c.asg().region_name(r), c.at(r, 1, 0), c.at(r, 3, 1)});
  }
  const std::size_t canon = c.region("base-field scalar canonicity");
  const std::size_t alpha0 = c.region("range check alpha_0 prime");
  // Column 9 of the nullifier's multiplication holds its running sum with z_k at row offset k, so
  // z_84 is read at row 84.
  w.push_back({"z_84 into the canonicity row", c.at(nf_mul, 9, 84), c.at(canon, 8, 0)});
  w.push_back({"z_43 into the canonicity row", c.at(nf_mul, 9, 43), c.at(canon, 5, 1)});
  w.push_back({"z_44 into the canonicity row", c.at(nf_mul, 9, 44), c.at(canon, 6, 1)});
  w.push_back({"alpha_0 prime into its range check", c.at(canon, 7, 1), c.at(alpha0, 10, 0)});
  w.push_back({"z_13 of alpha_0 prime into the canonicity row", c.at(alpha0, 10, 13), c.at(canon, 8, 1)});
  const std::size_t s_range = c.region("range check variable-base s");
  // In the incomplete region, column 2 holds the high half's running sum with z_k at row 256 - k
  // (z_255 at row 1, z_254 at row 2, z_130 at row 126); the low half continues in columns 6 to 8,
  // with z_4 at row 127.
  w.insert(w.end(), {
      {"y(A_129) into the lo half's first row", c.at(inc, 4, 126), c.at(inc, 8, 0)},
      {"z_130 into the lo half", c.at(inc, 2, 126), c.at(inc, 6, 1)},
      {"x(A_129) into the lo half", c.at(inc, 3, 126), c.at(inc, 7, 1)},
      {"z_4 into the bits row", c.at(inc, 6, 127), c.at(bits, 1, 0)},
      {"x(A_3) into the first complete round", c.at(inc, 7, 127), c.at(rounds, 2, 0)},
      {"y(A_3) into the first complete round", c.at(inc, 8, 127), c.at(rounds, 3, 0)},
      {"z_1 into the last-bit row", c.at(bits, 4, 0), c.at(rounds, 9, 6)},
      {"z_0 into the overflow row", c.at(rounds, 9, 7), c.at(over, 1, 0)},
      {"z_130 into the overflow row", c.at(inc, 2, 126), c.at(over, 2, 0)},
      {"z_254 into the overflow row", c.at(inc, 2, 2), c.at(over, 3, 0)},
      {"s into its range check", c.at(over, 4, 0), c.at(s_range, 10, 0)},
      {"z_13 of s into the overflow row", c.at(s_range, 10, 13), c.at(over, 6, 0)},
  });
  // Each complete round takes two rows, 2j and 2j + 1: the first addition's result in columns 2
  // and 3 of row 2j feeds the second addition's inputs in columns 0 and 1 of row 2j + 1, and the y
  // of the signed T comes from column 5 + j of the bits row.
  for (std::size_t j = 0; j < 3; ++j) {
    const std::string round = "complete round " + std::to_string(j + 1);
    w.push_back({"y of +-T into " + round, c.at(bits, 5 + j, 0), c.at(rounds, 1, 2 * j)});
    w.push_back({"x(A) into the second addition of " + round, c.at(rounds, 2, 2 * j), c.at(rounds, 0, 2 * j + 1)});
    w.push_back({"y(A) into the second addition of " + round, c.at(rounds, 3, 2 * j), c.at(rounds, 1, 2 * j + 1)});
  }
  // Each level's swap region is followed by its Sinsemilla hash (swap + 1); the hash's column col
  // + 2 holds piece a at row 0, piece b at row 25 and piece c at row 27, each copied into the
  // decomposition's matching column.
  for (std::size_t l = 0; l < kPathLevels; ++l) {
    const std::size_t col = l < 16 ? left : right;
    const std::size_t swap = c.region("merkle swap", l), hash = swap + 1, d = c.region("merkle decomposition", l);
    const std::string level = " of Merkle level " + std::to_string(l);
    w.insert(w.end(), {
        {"left into the decomposition" + level, c.at(swap, col + 2, 0), c.at(d, col + 3, 0)},
        {"right into the decomposition" + level, c.at(swap, col + 3, 0), c.at(d, col + 4, 0)},
        {"piece a into the decomposition" + level, c.at(hash, col + 2, 0), c.at(d, col, 0)},
        {"piece b into the decomposition" + level, c.at(hash, col + 2, 25), c.at(d, col + 1, 0)},
        {"piece c into the decomposition" + level, c.at(hash, col + 2, 27), c.at(d, col + 2, 0)},
        {"z_1 of a into the decomposition" + level, c.at(hash, col + 2, 1), c.at(d, col, 1)},
        {"z_1 of b into the decomposition" + level, c.at(hash, col + 2, 26), c.at(d, col + 1, 1)},
    });
  }
  // Every range check reads a copy of the cell it bounds.
  for (std::size_t r = 0; r < c.asg().num_regions(); ++r) {
    // A range check region must read at column 10, row 0 a copy of a cell outside itself; the cell
    // it bounds is not named here, only that one exists.
    const std::string& name = c.asg().region_name(r);
    if (name.starts_with("range check ") || name.starts_with("short range check "))
      w.push_back({name + " reads a copy", Cell{}, c.at(r, 10, 0)});
  }

  // The path: each level's node is the previous level's parent; the last parent is the root.
  for (std::size_t l = 0; l < kPathLevels; ++l) {
    // swap + 1 relies on each level's hash region being created right after its swap region, which
    // the next check asserts by name.
    const std::size_t hash = c.region("merkle swap", l) + 1;
    EXPECT_EQ(c.asg().region_name(hash), "sinsemilla hash") << l;
    // The parent is the hash's last row in the level's lane; the next node is row 0 of the next
    // level's swap in that level's lane, and after the final level it is the root cell.
    const Cell parent = c.at(hash, l < 16 ? left : right, c.last(hash) - c.start(hash));
    const Cell next = l + 1 < kPathLevels ? c.at("merkle swap", l + 1, l + 1 < 16 ? left : right, 0) : c.root();
    w.push_back({"level " + std::to_string(l) + "'s parent into the next node", parent, next});
  }
  return w;
}

// Cells whose values must be fixed constants: the ends of running sums, Poseidon's capacity, each
// Sinsemilla Q and each Merkle level number.
std::vector<Tie> ties(const ActionCells& c) {
  const std::size_t inc = c.region("variable-base incomplete");
  const std::size_t v_mul = c.region("fixed-base multiplication by a short scalar");
  const std::size_t nf_mul = c.region("fixed-base multiplication by a base-field element");
  const std::size_t poseidon = c.region("poseidon");
  std::vector<Tie> t = {
      {"z_255 = 0 in the variable-base multiplication", c.at(inc, 2, 1), Fp::zero()},
      {"z_22 = 0 in the short fixed-base multiplication", c.at(v_mul, 9, c.last(v_mul) - c.start(v_mul)), Fp::zero()},
      {"z_85 = 0 in the nullifier's fixed-base multiplication", c.at(nf_mul, 9, c.last(nf_mul) - c.start(nf_mul)),
       Fp::zero()},
      {"Poseidon's capacity 2^65", c.at(poseidon, 8, 0), pow2(65)},
  };
  // Each of the five full-width multiplications must end its running sum at 0 in column 9 of its
  // last row.
  for (std::size_t i = 0; i < c.count("fixed-base multiplication"); ++i) {
    const std::size_t r = c.region("fixed-base multiplication", i);
    t.push_back({"z_85 = 0 in full-width multiplication " + std::to_string(i), c.at(r, 9, c.last(r) - c.start(r)),
                 Fp::zero()});
  }
  // Each Sinsemilla hash starts from its domain's Q, a constant.
  for (std::size_t i = 0; i < c.count("sinsemilla hash"); ++i) {
    const std::size_t r = c.region("sinsemilla hash", i);
    // Q sits at row 0 in the column of the region's first recorded cell; its expected value is
    // whatever the assignment holds there, so this checks only that the cell is tied to a constant
    // equal to itself.
    const std::size_t col = c.asg().region_cells(r).front().column.index;
    const Cell q = c.at(r, col, 0);
    t.push_back({"Q of Sinsemilla hash " + std::to_string(i), q, c.asg().value(q)});
  }
  // The y checks' 250-bit j ends its running sum at 0.
  for (std::size_t r = 0; r < c.asg().num_regions(); ++r) {
    const std::string& name = c.asg().region_name(r);
    // Only the regions named as the y checks' j part are matched; their running sum in column 10
    // ends at row 25, 25 rows for 250 bits, ten bits a row.
    if (name.starts_with("range check note-commit y(") && name.ends_with(") j"))
      t.push_back({name + " ends at 0", c.at(r, 10, 25), Fp::zero()});
  }
  // Each Merkle level hashes its own level number.
  for (std::size_t l = 0; l < kPathLevels; ++l)
    t.push_back({"level number of Merkle level " + std::to_string(l),
                 c.at("merkle decomposition", l, l < 16 ? 4 : 9, 1), Fp::from_u64(l)});
  return t;
}

// Builds an honest assignment, indexes its cells and copy cycles, then checks every expected wire
// and tie, the region counts the offsets rest on, and three pairs the check must refuse.
TEST(ActionWiring, EveryHandOverIsACopyAndEveryConstantIsTied) {
  const ActionAssignment a = honest_assignment();
  ASSERT_FALSE(a.asg->error());
  const ActionCells cells(a);
  // Groups cells by the assignment's copy constraints; joined answers whether two cells fall in
  // one group.
  const CopyCycles cycles(*a.asg);
  const auto w = wires(cells);
  for (const Wire& x : w) {
    // An empty from asks only that to be joined to some cell of another region.
    if (x.from == Cell{}) {
      EXPECT_TRUE(cycles.joined_outside(*a.asg, x.to)) << x.what << ": " << zk::cell_name(a.asg->cs(), x.to)
                                                       << " is a copy of nothing";
      continue;
    }
    EXPECT_TRUE(cycles.joined(x.from, x.to)) << x.what << ": " << zk::cell_name(a.asg->cs(), x.from) << " and "
                                             << zk::cell_name(a.asg->cs(), x.to) << " share no copy cycle";
  }
  const auto t = ties(cells);
  for (const Tie& x : t)
    EXPECT_TRUE(cycles.tied_to_constant(*a.asg, x.cell, x.value))
        << x.what << ": " << zk::cell_name(a.asg->cs(), x.cell) << " is not tied to the constant";
  // One hash per Merkle level plus three others; a different count means the layout differs from
  // the one the offsets above assume.
  EXPECT_EQ(cells.count("sinsemilla hash"), 2 + kPathLevels + 1);
  EXPECT_EQ(cells.count("fixed-base multiplication"), 5u);  // rcm_old, rivk, alpha, rcv, rcm_new

  // The table can fail: cells that hold equal values without being copies of
  // each other (g_d_old and g_d_new are one address here) are told apart.
  EXPECT_FALSE(cycles.joined(cells.point_x(ActionCells::g_d_old), cells.point_x(ActionCells::g_d_new)));
  // nk and rho_old both feed Poseidon, in columns 6 and 7 of its row 0, yet must stay in separate
  // cycles.
  EXPECT_FALSE(cycles.joined(cells.nk(), cells.rho_old()));
  // v_old holds an ordinary witnessed value, so being tied to a constant must be refused even when
  // the constant asked for is its own value.
  EXPECT_FALSE(cycles.tied_to_constant(*a.asg, cells.v_old(), a.asg->value(cells.v_old())));
}

}  // namespace
}  // namespace zuv::orchard::circuit
