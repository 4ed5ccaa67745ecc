// Dishonest witnesses of one Merkle level, of the Sinsemilla hash and of a
// witnessed point, each laid out alone: the decomposition row's four
// polynomials and the copies into it, the hash's first y and the slope of
// its doubling step, and the on-curve check of a witnessed point.
#include <cstddef>
#include <string>
#include <vector>

#include "orchard/sinsemilla.hpp"
#include "orchard/tests/action_coverage.hpp"

namespace zuv::orchard::circuit {
namespace {

using testing::GadgetWitness;
using testing::Trial;

constexpr unsigned kLevel = 7;
// A node and a sibling spread over all their bits, below p.
Fp node_value() { return Fp::from_u64(0x6a09e667f3bcc909ULL).square().square() + Fp::from_u64(0x51); }
Fp sibling_value() { return Fp::from_u64(0xbb67ae8584caa73bULL).square().square() + Fp::from_u64(0x2c); }

constexpr std::size_t kSwapRow = 0, kDecompositionRow = 54;

// A cell of the left Sinsemilla lane (a0-a4), where chips().merkle[0] works.
Cell lane_cell(std::size_t col, std::size_t row) { return Cell{testing::chips().sinsemilla[0].columns()[col], row}; }

// Lays a level out from the witness, with a free input cell holding w.node.
// Returns the first row of the level: the swap row; the hash takes the next
// 53 rows, the decomposition the two after them.
std::size_t lay_out_level(Trial& run, const MerkleLevelWitness& w) {
  const std::size_t start = run.layout().next(Lane::left);
  testing::chips().merkle[0].level(run.layout(), run.input(w.node), w);
  const auto d = run.asg().region_of(lane_cell(0, start + kDecompositionRow).column, start + kDecompositionRow);
  EXPECT_TRUE(d && run.asg().region_name(*d) == "merkle decomposition") << "the level's rows moved";
  return start;
}

// y of the accumulator a hash step starts from, from its slopes.
Fp y_a(const SinsemillaWitness& h, std::size_t row) {
  const Fp x_r = h.lambda1[row].square() - h.x_a[row] - h.x_p[row];
  return (h.lambda1[row] + h.lambda2[row]) * (h.x_a[row] - x_r) * Fp::from_u64(2).inverse();
}

std::vector<GadgetWitness> merkle_witnesses() {
  std::vector<GadgetWitness> out;
  const Fp node = node_value(), sibling = sibling_value();

  // The decomposition row read against the hash: the swap and the hash each
  // consistent, the row's cells those the prover writes. Each case claims a
  // parent for a node (or at a level) other than the one hashed, and the one
  // polynomial named is all that ties the two together:
  //  - left: the hash of (node + 1, sibling) given as the parent of node;
  //  - right: the hash of (node, sibling + 1) given as the parent of (node, sibling);
  //  - level: the hash with level word 8 given as the parent at level 7 (z_1
  //    of the first piece, hence left, unchanged);
  //  - middle piece: b_1 one more in the row while the hash keeps the true
  //    second piece: left + 2^250 (another node) gets the parent of left, b_1
  //    still 5 bits, left and right still rebuilt from the row's cells.
  struct Decomposition {
    const char* what;
    void (*dishonest)(MerkleLevelWitness& w, const Fp& node, const Fp& sibling);
  };
  const Decomposition decomposition[] = {
      {"left",
       [](MerkleLevelWitness& w, const Fp& n, const Fp& s) {
         w = merkle_level_witness(kLevel, n + Fp::one(), s, false);
         w.node = w.left = n;
       }},
      {"right",
       [](MerkleLevelWitness& w, const Fp& n, const Fp& s) {
         w = merkle_level_witness(kLevel, n, s + Fp::one(), false);
         w.sibling = w.right = s;
       }},
      {"level",
       [](MerkleLevelWitness& w, const Fp& n, const Fp& s) {
         w = merkle_level_witness(kLevel + 1, n, s, false);
         w.level = kLevel;
       }},
      {"middle piece",
       [](MerkleLevelWitness& w, const Fp& n, const Fp& s) {
         w = merkle_level_witness(kLevel, n, s, false);
         ASSERT_LT(w.b1.to_limbs()[0], 31u) << "b_1 has no room";
         w.b1 += Fp::one();
         w.node = w.left = n + pow2(250);
       }},
  };
  for (const Decomposition& k : decomposition)
    out.push_back({std::string("the Merkle decomposition's ") + k.what + " not what the hash took",
                   [k, node, sibling](Trial& run) {
                     MerkleLevelWitness w;
                     k.dishonest(w, node, sibling);
                     lay_out_level(run, w);
                   }});

  // The swap's left (or right) is not the decomposition's: the swap outputs
  // node + 1 (sibling + 1) as the prover's node, while the hash and its
  // decomposition row are those of (node, sibling). Each row's own gates
  // hold; only the copy from the swap row into the decomposition row sees
  // that the parent belongs to another child.
  struct Handover {
    const char* what;
    std::size_t swap_col;  // c2 left, c3 right
  };
  for (const Handover& k : {Handover{"left", 2}, Handover{"right", 3}})
    out.push_back({std::string("the Merkle swap's ") + k.what + " into the decomposition row",
                   [k, node, sibling](Trial& run) {
                     MerkleLevelWitness w = merkle_level_witness(kLevel, node, sibling, false);
                     Fp& moved = k.swap_col == 2 ? w.node : w.sibling;
                     moved += Fp::one();
                     const std::size_t start = lay_out_level(run, w);
                     run.asg().set(lane_cell(k.swap_col, start + kSwapRow), moved);
                   }});

  // z_1 of the first piece into the decomposition row: the hash takes the
  // level word 8 (its running sum z_1 = (a - 8) / 2^10), the row holds
  // z_1' = (a - 7) / 2^10 so that a - 2^10 z_1' is the level 7 and left is
  // rebuilt from z_1' (left = the hashed left + 2^-10, the prover's node).
  // Every polynomial of the row holds; only the copy of z_1 from the hash
  // stops the hash of another level passing as this level's.
  out.push_back({"z_1 of the Merkle first piece into the decomposition", [node, sibling](Trial& run) {
                   MerkleLevelWitness w = merkle_level_witness(kLevel + 1, node, sibling, false);
                   const Fp shift = pow2(10).inverse();
                   w.level = kLevel;
                   w.node = w.left = node + shift;
                   const std::size_t start = lay_out_level(run, w);
                   run.asg().set(lane_cell(0, start + kDecompositionRow + 1), w.hash.z[1] + shift);
                 }});

  // The hash of a level started from -Q: x(Q) is the same constant, the
  // steps follow from (x(Q), -y(Q)), so the parent is the hash of another
  // domain. Only the first row's tie of Y_A to the fixed y(Q) refuses it.
  out.push_back({"the Merkle hash started from -Q", [node, sibling](Trial& run) {
                   MerkleLevelWitness w = merkle_level_witness(kLevel, node, sibling, false);
                   const PallasPoint q = sinsemilla_q("z.cash:Orchard-MerkleCRH");
                   w.hash = sinsemilla_witness(-q, w.hash.pieces);
                   w.hash.q = AffinePoint::of(q);
                   lay_out_level(run, w);
                 }});

  // The last step of a level's hash ending at a point of the prover's choice:
  // x one more than the doubling-and-add gives, y on the step's second line
  // (y = lambda2 (x_A - x) - y_A), so the step's y polynomial holds and the
  // lookup and slopes are untouched. The parent is then any x the prover
  // names; only lambda2 squared (x = lambda2^2 - x_R - x_A) refuses it.
  out.push_back({"the Merkle hash's last step ending off its doubling", [node, sibling](Trial& run) {
                   MerkleLevelWitness w = merkle_level_witness(kLevel, node, sibling, false);
                   SinsemillaWitness& h = w.hash;
                   const std::size_t last = h.x_a.size() - 1;
                   const Fp x = h.result.x + Fp::one();
                   h.result = {x, h.lambda2[last] * (h.x_a[last] - x) - y_a(h, last)};
                   lay_out_level(run, w);
                 }});

  // A point witnessed off the curve (y one more than a curve point's) and
  // added to a point of the curve: the complete addition's formulas follow
  // the cells, so only the witness row's on-curve polynomial refuses a key
  // that is no point.
  out.push_back({"a witnessed point off the curve, added to a point of the curve", [](Trial& run) {
                   const EccChip& ecc = testing::chips().ecc;
                   AffinePoint off = AffinePoint::of(PallasPoint::generator().mul(pasta::Fq::from_u64(0x5eed)));
                   off.y += Fp::one();
                   const AffinePoint on = AffinePoint::of(PallasPoint::generator().mul(pasta::Fq::from_u64(0xb0b)));
                   const EccPoint p = ecc.witness_point(run.layout(), off);
                   const EccPoint q = ecc.witness_point(run.layout(), on);
                   ecc.add(run.layout(), p, q);
                 }});
  return out;
}

const testing::AddGadgetWitnesses added(merkle_witnesses);

}  // namespace
}  // namespace zuv::orchard::circuit
