/*
 * Hashes messages to Pallas points in the circuit with Sinsemilla and builds commitments and
 * Merkle levels on top of that hash. sinsemilla_witness computes every accumulator step outside
 * the circuit. hash_to_point writes those steps as rows checked by the step gate and the generator
 * lookup, and the table must be loaded with SinsemillaTable::load for the lookups to hold. commit
 * adds a fixed-base blinding point to a hash. MerkleChip::level chains a swap row, a 52-word hash
 * and a decomposition row pair that ties the hash's pieces back to the left and right inputs.
 */
#include "orchard/circuit_sinsemilla.hpp"

#include <string>

#include "orchard/sinsemilla.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Limbs;
using pasta::PallasPoint;

namespace {

Fp two() { return Fp::from_u64(2); }

// The generators S(0..1023) in affine form, converted once per process:
// every assignment loads them into the table and every hash reads them.
const std::vector<AffinePoint>& s_affine() {
  // A function-local static, so the 1024 points are converted on first use and then shared by
  // every later call.
  static const std::vector<AffinePoint> table = [] {
    std::vector<AffinePoint> t;
    t.reserve(1024);
    for (std::uint32_t j = 0; j < 1024; ++j) t.push_back(AffinePoint::of(sinsemilla_s(j)));
    return t;
  }();
  return table;
}

// Y_A = 2 y_A from a row's cells.
Expression y_a_times_two(const Expression& xa, const Expression& xp, const Expression& l1, const Expression& l2) {
  // x_R is the x of A + P from the first slope. (lambda1 + lambda2)(x_A - x_R) equals 2 y_A
  // because both slopes pass through A.
  const Expression x_r = l1 * l1 - xa - xp;
  return (l1 + l2) * (xa - x_r);
}

}  // namespace

SinsemillaTable SinsemillaTable::configure(zk::ConstraintSystem& cs) {
  return {cs.table_column("sinsemilla table j"), cs.table_column("sinsemilla table x"),
          cs.table_column("sinsemilla table y")};
}

void SinsemillaTable::load(zk::Assignment& asg) const {
  // The table is 1024 rows starting at row 0, and row j holds (j, x(S(j)), y(S(j))).
  Region r = asg.region("sinsemilla table", 0);
  const auto& table = s_affine();
  for (std::uint32_t j = 0; j < 1024; ++j) {
    const AffinePoint& s = table[j];
    r.assign_fixed(index, j, Fp::from_u64(j));
    r.assign_fixed(x, j, s.x);
    r.assign_fixed(y, j, s.y);
  }
}

SinsemillaWitness sinsemilla_witness(const PallasPoint& q, std::span<const MessagePiece> pieces) {
  SinsemillaWitness w;
  w.q = AffinePoint::of(q);
  w.pieces.assign(pieces.begin(), pieces.end());
  AffinePoint a = w.q;
  for (const auto& piece : pieces) {
    const auto zs = running_sum_values(piece.value, piece.words);
    for (std::size_t j = 0; j < piece.words; ++j) {
      // m_j is the low 10 bits of z_j, which equals z_j - 2^10 z_{j+1}.
      const std::uint32_t m = static_cast<std::uint32_t>(zs[j].to_limbs()[0] & 1023);
      // Witnesses are the prover's own: variable-time inversion (see proof.hpp).
      const AffinePoint& p = s_affine()[m];
      // lambda1 is the slope through A and S(m), and x_R is the x of their sum R.
      const Fp l1 = (a.y - p.y) * (a.x - p.x).inverse_vartime();
      const Fp x_r = l1.square() - a.x - p.x;
      // lambda2 is the slope through R and A, found from 2 y_A = (lambda1 + lambda2)(x_A - x_R)
      // without ever computing y_R.
      const Fp l2 = two() * a.y * (a.x - x_r).inverse_vartime() - l1;
      const Fp x = l2.square() - a.x - x_r;
      w.z.push_back(zs[j]);
      w.x_a.push_back(a.x);
      w.x_p.push_back(p.x);
      w.lambda1.push_back(l1);
      w.lambda2.push_back(l2);
      // The new accumulator is (A + S(m)) + A, with y taken from the line of slope lambda2 through
      // A.
      a = {x, l2 * (a.x - x) - a.y};
    }
  }
  // After the loop, a is the accumulator following the last word of the last piece.
  w.result = a;
  return w;
}

SinsemillaChip SinsemillaChip::configure(zk::ConstraintSystem& cs, const std::array<AdviceColumn, 5>& cols,
                                         const SinsemillaTable& table, Lane lane, const std::string& tag) {
  SinsemillaChip c;
  c.c_ = cols;
  c.y_q_ = cs.fixed_column("sinsemilla " + tag + " y(Q)");
  const FixedColumn y_q = c.y_q_;
  c.lane_ = lane;
  c.tag_ = cs.fixed_column("sinsemilla " + tag + " tag");
  c.q_s4_ = cs.selector("sinsemilla " + tag + " q_S4");
  for (const auto& col : cols) cs.enable_equality(col);

  const Expression xa = cols[0].cur(), xp = cols[1].cur(), z = cols[2].cur(), l1 = cols[3].cur(), l2 = cols[4].cur();
  const Expression xa_next = cols[0].next(), z_next = cols[2].next();
  // Lagrange polynomials of the tag over {0, 1, 2, 3}.
  const Expression f = c.tag_.cur(), one = Expression::constant(1), two_e = Expression::constant(2),
                   three_e = Expression::constant(3);
  // Lagrange basis on tags {0,1,2,3}: at f = 1, inner is 1 * (-1) * (-2) / 2 = 1; at f = 2, last
  // is 2 * 1 * (-1) / (-2) = 1; at f = 3, piece_end is 3 * 2 * 1 / 6 = 1. Each is 0 at the other
  // tags.
  const Expression inner = f * (f - two_e) * (f - three_e) * two().inverse();
  const Expression last = f * (f - one) * (f - three_e) * (-two()).inverse();
  const Expression piece_end = f * (f - one) * (f - two_e) * Fp::from_u64(6).inverse();
  // on is 1 on any word row (tags 1..3) and 0 on tag 0, which switches the step gate off there.
  const Expression on = inner + last + piece_end;
  const Expression y_a2 = y_a_times_two(xa, xp, l1, l2);
  const Expression y_a2_next = y_a_times_two(xa_next, cols[1].next(), cols[3].next(), cols[4].next());
  const Expression x_r = l1 * l1 - xa - xp;

  // Binds the first row's Y_A to twice the y(Q) held in this chip's own fixed column.
  cs.create_gate("sinsemilla " + tag + " initial y", c.q_s4_, {{"y of Q", y_q.cur() * two() - y_a2}});
  // 2 lambda2 (x_A - x_A') = Y_A + Y_A', where on the last word Y_A' is the
  // witnessed y of the result (c3 of the next row) times 2.
  cs.create_gate("sinsemilla " + tag + " step",
                 {{"lambda2 squared", on * (l2 * l2 - (xa_next + x_r + xa))},
                  {"y of the next accumulator",
                   on * (l2 * (xa - xa_next) * two() - y_a2 - (one - last) * y_a2_next -
                         last * cols[3].next() * two())}});
  // The word, and S(word) = (x_P, y_P) with y_P = Y_A / 2 - lambda1 (x_A - x_P);
  // rows without a word look up (0, S(0)).
  const Expression m = inner * (z - z_next * pow2(10)) + (last + piece_end) * z;
  // y_P is recovered from the first slope's line through A, so y_P needs no column of its own.
  const Expression y_p = y_a2 * two().inverse() - l1 * (xa - xp);
  const AffinePoint s0 = AffinePoint::of(sinsemilla_s(0));
  cs.lookup("sinsemilla " + tag + " generator", {m, on * xp + (one - on) * s0.x, on * y_p + (one - on) * s0.y},
            {table.index, table.x, table.y});
  return c;
}

SinsemillaHash SinsemillaChip::hash_to_point(Layout& layout, std::string_view domain,
                                             std::span<const MessagePiece> pieces) const {
  return hash_to_point(layout, sinsemilla_witness(sinsemilla_q(domain), pieces));
}

SinsemillaHash SinsemillaChip::hash_to_point(Layout& layout, const SinsemillaWitness& w) const {
  const std::size_t n = w.x_a.size();
  Region r = layout.region("sinsemilla hash", lane_, n + 1);
  SinsemillaHash out;
  // x(Q) comes from a constant, and y(Q) sits in the fixed column read by the initial-y gate on
  // row 0, the only row with q_s4 enabled.
  r.assign_advice_from_constant(c_[0], 0, w.q.x);
  r.assign_fixed(y_q_, 0, w.q.y);
  r.enable_selector(q_s4_, 0);
  std::size_t row = 0;
  for (std::size_t p = 0; p < w.pieces.size(); ++p) {
    out.z.emplace_back();
    // row counts words across all pieces, so it indexes the flat per-word witness arrays and
    // reaches n at the end.
    for (std::size_t j = 0; j < w.pieces[p].words; ++j, ++row) {
      // Row 0's x_A is already the constant x(Q), and each later x_A is the previous step's
      // result, checked by that step's gate.
      if (row > 0) r.assign_advice(c_[0], row, w.x_a[row]);
      r.assign_advice(c_[1], row, w.x_p[row]);
      out.z.back().push_back(r.assign_advice(c_[2], row, w.z[row]));
      r.assign_advice(c_[3], row, w.lambda1[row]);
      r.assign_advice(c_[4], row, w.lambda2[row]);
      const bool last_word = j + 1 == w.pieces[p].words;
      // Tag 1 marks an inner word, 2 the last word of the last piece, and 3 the last word of an
      // earlier piece.
      r.assign_fixed(tag_, row, Fp::from_u64(!last_word ? 1 : p + 1 == w.pieces.size() ? 2 : 3));
    }
  }
  // The result's y goes in c3 of row n, where the tag-2 step reads it as cols[3].next().
  out.point = {r.assign_advice(c_[0], n, w.result.x), r.assign_advice(c_[3], n, w.result.y)};
  // Read by the last step's gate only through factors that vanish there.
  for (int col : {1, 2, 4}) layout.mark_free(r.assign_advice(c_[static_cast<std::size_t>(col)], n, Fp::zero()));
  return out;
}

EccPoint SinsemillaChip::commit(Layout& layout, const EccChip& ecc, std::string_view domain,
                                std::span<const MessagePiece> pieces, FixedBaseId r_base, const Limbs& r) const {
  // The hash domain is the commitment domain with "-M" appended, and the blinding point is [r]
  // times the fixed base r_base.
  const SinsemillaHash h = hash_to_point(layout, std::string(domain) + "-M", pieces);
  const EccPoint blind = ecc.mul_fixed_full(layout, r_base, r);
  return ecc.add(layout, h.point, blind);
}

Cell SinsemillaChip::short_commit(Layout& layout, const EccChip& ecc, std::string_view domain,
                                  std::span<const MessagePiece> pieces, FixedBaseId r_base, const Limbs& r) const {
  return commit(layout, ecc, domain, pieces, r_base, r).x;
}

// ---------- MerkleCRH ----------

MerkleLevelWitness merkle_level_witness(unsigned level, const Fp& node, const Fp& sibling, bool right_child) {
  MerkleLevelWitness w;
  w.level = level;
  w.node = node;
  w.sibling = sibling;
  w.right_child = right_child;
  // The position bit picks the order: 1 puts the sibling on the left and the node on the right.
  w.left = right_child ? sibling : node;
  w.right = right_child ? node : sibling;
  const Limbs l = w.left.to_limbs(), rt = w.right.to_limbs();
  w.b1 = bits_fp(l, 250, 5);
  w.b2 = bits_fp(rt, 0, 5);
  // The pieces have 25, 2 and 25 words, 52 in all. Piece a carries the level in its low word, and
  // piece b packs left's bits 240..249, b1 and b2.
  const MessagePiece pieces[3] = {
      {Fp::from_u64(level) + bits_fp(l, 0, 240) * pow2(10), 25},
      {bits_fp(l, 240, 10) + w.b1 * pow2(10) + w.b2 * pow2(15), 2},
      {bits_fp(rt, 5, 250), 25}};
  w.hash = sinsemilla_witness(sinsemilla_q("z.cash:Orchard-MerkleCRH"), pieces);
  return w;
}

MerkleChip MerkleChip::configure(zk::ConstraintSystem& cs, const SinsemillaChip& sinsemilla,
                                 const RangeCheckChip& range, const std::string& tag) {
  MerkleChip c;
  c.sinsemilla_ = sinsemilla;
  c.range_ = range;
  const auto& col = sinsemilla.columns();
  const Expression one = Expression::constant(1);
  c.q_swap_ = cs.selector("merkle " + tag + " q_swap");
  {
    const Expression node = col[0].cur(), sib = col[1].cur(), left = col[2].cur(), right = col[3].cur(),
                     b = col[4].cur();
    // When b is 0, left = node and right = sib; when b is 1, they swap. The boolean constraint
    // keeps b at 0 or 1.
    cs.create_gate("merkle " + tag + " swap", c.q_swap_,
                   {{"bit boolean", b * (one - b)},
                    {"left", left - (node + b * (sib - node))},
                    {"right", right - (sib + b * (node - sib))}});
  }
  c.q_decompose_ = cs.selector("merkle " + tag + " q_decompose");
  {
    const Expression a = col[0].cur(), b = col[1].cur(), cc = col[2].cur(), left = col[3].cur(),
                     right = col[4].cur();
    const Expression z1_a = col[0].next(), z1_b = col[1].next(), b1 = col[2].next(), b2 = col[3].next(),
                     l = col[4].next();
    // a0 and b0 are the low 10-bit words of pieces a and b; a0 must equal the level constant l.
    const Expression a0 = a - z1_a * pow2(10), b0 = b - z1_b * pow2(10);
    // The checks rebuild left = left[0..240) + 2^240 (left[240..250) + 2^10 b1) and right = b2 +
    // 2^5 c from the pieces' running sums.
    cs.create_gate("merkle " + tag + " decomposition", c.q_decompose_,
                   {{"level", a0 - l},
                    {"left", z1_a + (b0 + b1 * pow2(10)) * pow2(240) - left},
                    {"right", b2 + cc * pow2(5) - right},
                    {"middle piece", z1_b - (b1 + b2 * pow2(5))}});
  }
  return c;
}

Cell MerkleChip::level(Layout& layout, unsigned level, const Cell& node, const Fp& sibling, bool right_child) const {
  return this->level(layout, node, merkle_level_witness(level, layout.asg().value(node), sibling, right_child));
}

Cell MerkleChip::level(Layout& layout, const Cell& node, const MerkleLevelWitness& w) const {
  const auto& col = sinsemilla_.columns();
  const Lane lane = sinsemilla_.lane();
  Region swap = layout.region("merkle swap", lane, 1);
  copy_with_value(swap, node, col[0], 0, w.node);
  swap.assign_advice(col[1], 0, w.sibling);
  const Cell left = swap.assign_advice(col[2], 0, w.left);
  const Cell right = swap.assign_advice(col[3], 0, w.right);
  swap.assign_advice(col[4], 0, Fp::from_u64(w.right_child ? 1 : 0));
  swap.enable_selector(q_swap_, 0);

  const SinsemillaHash h = sinsemilla_.hash_to_point(layout, w.hash);

  Region d = layout.region("merkle decomposition", lane, 2);
  // Row 0 copies z_0 of each piece, that is the piece value, so the gate works on the same values
  // the hash used.
  for (std::size_t p = 0; p < 3; ++p) copy_with_value(d, h.z[p][0], col[p], 0, w.hash.pieces[p].value);
  copy_with_value(d, left, col[3], 0, w.left);
  copy_with_value(d, right, col[4], 0, w.right);
  // Piece a has 25 words at flat indices 0..24, so its z_1 is w.hash.z[1]; piece b starts at index
  // 25, so its z_1 is w.hash.z[26].
  copy_with_value(d, h.z[0][1], col[0], 1, w.hash.z[1]);
  copy_with_value(d, h.z[1][1], col[1], 1, w.hash.z[26]);
  const Cell b1 = d.assign_advice(col[2], 1, w.b1);
  const Cell b2 = d.assign_advice(col[3], 1, w.b2);
  // The level is a constant, so the prover cannot hash a node at the wrong height.
  d.assign_advice_from_constant(col[4], 1, Fp::from_u64(w.level));
  d.enable_selector(q_decompose_, 0);
  // The two 5-bit checks add 4 rows on the range lane. The level itself takes 1 + 53 + 2 = 56
  // rows, matching kMerkleLevelRows.
  range_.short_check(layout, "merkle b_1", b1, w.b1, 5);
  range_.short_check(layout, "merkle b_2", b2, w.b2, 5);
  return h.point.x;
}

}  // namespace zuv::orchard::circuit
