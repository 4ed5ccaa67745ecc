#include "orchard/circuit_commit.hpp"

#include <optional>
#include <vector>

#include "orchard/sinsemilla.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Fq;
using pasta::Limbs;

namespace {

Expression bool_check(const Expression& v) { return v * (Expression::constant(1) - v); }

Fp fp_of(const Limbs& v) { return Fp::from_limbs_reduced(v); }

// t' - t for the "x + t' - t < t'" form of x < t.
Fp shift(unsigned bits) { return pow2(bits) - t_p(); }

YCheckWitness y_check_witness(const Limbs& y, const Fp& lsb) {
  YCheckWitness w;
  w.lsb = lsb;
  w.k0 = bits_fp(y, 1, 9);
  w.k2 = bits_fp(y, 250, 4);
  w.k3 = bits_fp(y, 254, 1);
  w.j = lsb + w.k0 * Fp::from_u64(2) + bits_fp(y, 10, 240) * pow2(10);
  w.j_prime = w.j + shift(130);
  return w;
}

// A part of a decomposed value and the power of two it stands at.
struct Part {
  Expression e;
  unsigned at;
};

// A value's decomposition gate: value = low + 2^m middle + 2^254 top, the
// low part of one to three parts (the first at 2^0), the value in column 0.
// With a top bit (column 1, next row), the value is checked canonical: when
// the top bit is set, the middle part is zero, the low part is below 2^130
// (its 13th running sum, column 3, is zero) and the low part + 2^bits - t_p
// (column 2, next row) is below 2^bits (its last running sum, column 3 of the
// next row, is zero). These are the columns lay_out fills.
struct Top {
  std::optional<Part> middle;
  std::string middle_name, bounded_name, low_name;
  unsigned bits;
};

struct Decomposition {
  Selector* q;
  const char* selector;
  const char* name;
  std::vector<Part> low;
  std::optional<Top> top;
};

std::vector<zk::Constraint> constraints_of(const Decomposition& d, const std::array<AdviceColumn, 5>& c) {
  const Expression value = c[0].cur();
  Expression low = d.low[0].e;
  for (std::size_t i = 1; i < d.low.size(); ++i) low = low + d.low[i].e * pow2(d.low[i].at);
  if (!d.top) return {{"decomposition", low - value}};
  const Top& t = *d.top;
  const Expression bit = c[1].next(), z13 = c[3].cur(), prime = c[2].next(), z_prime = c[3].next();
  Expression sum = low;
  if (t.middle) sum = sum + t.middle->e * pow2(t.middle->at);
  std::vector<zk::Constraint> out = {{"decomposition", sum + bit * pow2(254) - value}};
  if (t.middle) out.push_back({"top bit clears " + t.middle_name, bit * t.middle->e});
  out.push_back({"top bit bounds " + t.bounded_name + " below 2^130", bit * z13});
  out.push_back({t.low_name + " prime", low + shift(t.bits) - prime});
  out.push_back({"top bit bounds " + t.low_name + " below t_p", bit * z_prime});
  return out;
}

// A cell copied into a gate's row, with its value.
struct Placed {
  Cell cell;
  Fp value;
};

// The rows of one decomposition gate on the chip's lane. The first row holds
// the value and three of its parts. A value checked canonical takes a second
// row: its remaining parts in columns 0 and 1, the low part shifted by
// 2^(10 words) - t_p in column 2, which the range lane cuts into `words`
// words, and the last running sum of that in column 3 (zero when the shifted
// part is below 2^(10 words)).
struct DecompositionRows {
  Selector q;
  std::array<Placed, 4> first;
  std::array<std::optional<Placed>, 2> second;
  const char* prime_name;  // null: no second row
  Fp prime;
  std::size_t words;
};

// Lays out `d` from `row` on; returns the rows it took.
std::size_t lay_out(Layout& layout, Region& r, const RangeCheckChip& range, const std::array<AdviceColumn, 5>& c,
                    std::size_t row, const DecompositionRows& d) {
  for (std::size_t col = 0; col < d.first.size(); ++col)
    copy_with_value(r, d.first[col].cell, c[col], row, d.first[col].value);
  std::size_t rows = 1;
  if (d.prime_name != nullptr) {
    for (std::size_t col = 0; col < d.second.size(); ++col)
      if (d.second[col]) copy_with_value(r, d.second[col]->cell, c[col], row + 1, d.second[col]->value);
    const Cell prime = r.assign_advice(c[2], row + 1, d.prime);
    const auto z = range.copy_check(layout, d.prime_name, prime, d.prime, d.words, false);
    copy_with_value(r, z[d.words], c[3], row + 1, layout.asg().value(z[d.words]));
    rows = 2;
  }
  r.enable_selector(d.q, row);
  return rows;
}

}  // namespace

// ---------- NoteCommit ----------

NoteCommitInputs NoteCommitInputs::of(const AffinePoint& g_d, const AffinePoint& pk_d, std::uint64_t v, const Fp& rho,
                                      const Fp& psi, const Fq& rcm) {
  return {g_d.x.to_limbs(), g_d.y.to_limbs(), pk_d.x.to_limbs(), pk_d.y.to_limbs(), from_u64(v),
          rho.to_limbs(),   psi.to_limbs(),   rcm.to_limbs(),   g_d.y.is_odd(),    pk_d.y.is_odd()};
}

NoteCommitWitness note_commit_witness(const NoteCommitInputs& in) {
  NoteCommitWitness w;
  w.in = in;
  w.b0 = bits_fp(in.gd_x, 250, 4);
  w.b1 = bits_fp(in.gd_x, 254, 1);
  w.b2 = Fp::from_u64(in.gd_sign ? 1 : 0);
  w.b3 = bits_fp(in.pkd_x, 0, 4);
  w.d0 = bits_fp(in.pkd_x, 254, 1);
  w.d1 = Fp::from_u64(in.pkd_sign ? 1 : 0);
  w.d2 = bits_fp(in.v, 0, 8);
  w.d3 = bits_fp(in.v, 8, 50);
  w.e0 = bits_fp(in.v, 58, 6);
  w.e1 = bits_fp(in.rho, 0, 4);
  w.g0 = bits_fp(in.rho, 254, 1);
  w.g1 = bits_fp(in.psi, 0, 9);
  w.g2 = bits_fp(in.psi, 9, 240);
  w.h0 = bits_fp(in.psi, 249, 5);
  w.h1 = bits_fp(in.psi, 254, 1);
  const Fp a = bits_fp(in.gd_x, 0, 250), c = bits_fp(in.pkd_x, 4, 250), f = bits_fp(in.rho, 4, 250);
  w.a_prime = a + shift(130);
  w.b3c_prime = w.b3 + c * pow2(4) + shift(140);
  w.e1f_prime = w.e1 + f * pow2(4) + shift(140);
  w.g1g2_prime = w.g1 + w.g2 * pow2(9) + shift(130);
  w.y_gd = y_check_witness(in.gd_y, w.b2);
  w.y_pkd = y_check_witness(in.pkd_y, w.d1);
  const MessagePiece pieces[8] = {
      {a, 25},
      {w.b0 + w.b1 * pow2(4) + w.b2 * pow2(5) + w.b3 * pow2(6), 1},
      {c, 25},
      {w.d0 + w.d1 * pow2(1) + w.d2 * pow2(2) + w.d3 * pow2(10), 6},
      {w.e0 + w.e1 * pow2(6), 1},
      {f, 25},
      {w.g0 + w.g1 * pow2(1) + w.g2 * pow2(10), 25},
      {w.h0 + w.h1 * pow2(5), 1}};
  w.hash = sinsemilla_witness(sinsemilla_q("z.cash:Orchard-NoteCommit-M"), pieces);
  w.blind = fixed_base_witness(FixedBaseId::note_commit_r, in.rcm);
  w.sum = complete_add_witness(w.hash.result, w.blind.last.r);
  return w;
}

NoteCommitChip NoteCommitChip::configure(zk::ConstraintSystem& cs, const SinsemillaChip& sinsemilla,
                                         const RangeCheckChip& range, const EccChip& ecc, const std::string& tag) {
  NoteCommitChip n;
  n.sinsemilla_ = sinsemilla;
  n.range_ = range;
  n.ecc_ = ecc;
  const auto& c = sinsemilla.columns();
  const std::string g = "note-commit " + tag + " ";
  auto sel = [&](const char* name) { return cs.selector("note-commit " + tag + " q_" + name); };

  n.q_b_ = sel("b");
  cs.create_gate(g + "b", n.q_b_,
                 {{"b_1 boolean", bool_check(c[2].cur())},
                  {"b_2 boolean", bool_check(c[1].next())},
                  {"b", c[0].cur() - (c[1].cur() + c[2].cur() * pow2(4) + c[1].next() * pow2(5) +
                                      c[2].next() * pow2(6))}});
  n.q_d_ = sel("d");
  cs.create_gate(g + "d", n.q_d_,
                 {{"d_0 boolean", bool_check(c[1].cur())},
                  {"d_1 boolean", bool_check(c[2].cur())},
                  {"d", c[0].cur() - (c[1].cur() + c[2].cur() * pow2(1) + c[1].next() * pow2(2) +
                                      c[2].next() * pow2(10))}});
  n.q_e_ = sel("e");
  cs.create_gate(g + "e", n.q_e_, {{"e", c[0].cur() - (c[1].cur() + c[2].cur() * pow2(6))}});
  n.q_g_ = sel("g");
  cs.create_gate(g + "g", n.q_g_,
                 {{"g_0 boolean", bool_check(c[1].cur())},
                  {"g", c[0].cur() - (c[1].cur() + c[0].next() * pow2(1) + c[1].next() * pow2(10))}});
  n.q_h_ = sel("h");
  cs.create_gate(g + "h", n.q_h_,
                 {{"h_1 boolean", bool_check(c[2].cur())}, {"h", c[0].cur() - (c[1].cur() + c[2].cur() * pow2(5))}});

  // x(g_d) = a + 2^250 b_0 + 2^254 b_1, x(pk_d) = b_3 + 2^4 c + 2^254 d_0,
  // v = d_2 + 2^8 d_3 + 2^58 e_0, rho = e_1 + 2^4 f + 2^254 g_0 and
  // psi = g_1 + 2^9 g_2 + 2^249 h_0 + 2^254 h_1, in the columns lay_out
  // fills.
  const Decomposition values[] = {
      {&n.q_gd_x_, "gd_x", "x(g_d)", {{c[2].cur(), 0}}, Top{Part{c[1].cur(), 250}, "b_0", "a", "a", 130}},
      {&n.q_pkd_x_, "pkd_x", "x(pk_d)", {{c[1].cur(), 0}, {c[2].cur(), 4}}, Top{std::nullopt, "", "c", "b_3 c", 140}},
      {&n.q_value_, "value", "value", {{c[1].cur(), 0}, {c[2].cur(), 8}, {c[3].cur(), 58}}, std::nullopt},
      {&n.q_rho_, "rho", "rho", {{c[1].cur(), 0}, {c[2].cur(), 4}}, Top{std::nullopt, "", "f", "e_1 f", 140}},
      {&n.q_psi_, "psi", "psi", {{c[1].cur(), 0}, {c[2].cur(), 9}},
       Top{Part{c[0].next(), 249}, "h_0", "g", "g_1 g_2", 130}},
  };
  for (const Decomposition& d : values) {
    *d.q = sel(d.selector);
    cs.create_gate(g + d.name, *d.q, constraints_of(d, c));
  }
  // y = j + 2^250 k_2 + 2^254 k_3, j = y~ + 2 k_0 + 2^10 k_1.
  n.q_y_ = sel("y");
  {
    const Expression y = c[0].cur(), lsb = c[1].cur(), k0 = c[2].cur(), k2 = c[3].cur(), k3 = c[4].cur();
    const Expression j = c[0].next(), k1 = c[1].next(), z13_j = c[2].next(), j_prime = c[3].next(),
                     z13_j_prime = c[4].next();
    cs.create_gate(g + "y", n.q_y_,
                   {{"k_3 boolean", bool_check(k3)},
                    {"j", j - (lsb + k0 * pow2(1) + k1 * pow2(10))},
                    {"decomposition", y - (j + k2 * pow2(250) + k3 * pow2(254))},
                    {"top bit clears k_2", k3 * k2},
                    {"top bit bounds j below 2^130", k3 * z13_j},
                    {"j prime", j + shift(130) - j_prime},
                    {"top bit bounds j below t_p", k3 * z13_j_prime}});
  }
  return n;
}

void NoteCommitChip::y_check(Layout& layout, Region& r, std::size_t row, const Cell& y, const Fp& y_value,
                             const Cell& lsb, const YCheckWitness& w, const char* name) const {
  const auto& c = sinsemilla_.columns();
  const std::string n = name;
  copy_with_value(r, y, c[0], row, y_value);
  copy_with_value(r, lsb, c[1], row, w.lsb);
  const Cell k0 = r.assign_advice(c[2], row, w.k0);
  const Cell k2 = r.assign_advice(c[3], row, w.k2);
  r.assign_advice(c[4], row, w.k3);
  const Cell j = r.assign_advice(c[0], row + 1, w.j);
  const auto zj = range_.copy_check(layout, n + " j", j, w.j, 25, true);
  copy_with_value(r, zj[1], c[1], row + 1, layout.asg().value(zj[1]));
  copy_with_value(r, zj[13], c[2], row + 1, layout.asg().value(zj[13]));
  const Cell jp = r.assign_advice(c[3], row + 1, w.j_prime);
  const auto zjp = range_.copy_check(layout, n + " j prime", jp, w.j_prime, 13, false);
  copy_with_value(r, zjp[13], c[4], row + 1, layout.asg().value(zjp[13]));
  range_.short_check(layout, n + " k_0", k0, w.k0, 9);
  range_.short_check(layout, n + " k_2", k2, w.k2, 4);
  r.enable_selector(q_y_, row);
}

EccPoint NoteCommitChip::commit(Layout& layout, const EccPoint& g_d, const EccPoint& pk_d, const Cell& v,
                                const Cell& rho, const Cell& psi, const Fq& rcm) const {
  zk::Assignment& asg = layout.asg();
  const NoteCommitInputs in = NoteCommitInputs::of({asg.value(g_d.x), asg.value(g_d.y)},
                                                   {asg.value(pk_d.x), asg.value(pk_d.y)}, 0, asg.value(rho),
                                                   asg.value(psi), rcm);
  NoteCommitInputs with_v = in;
  with_v.v = asg.value(v).to_limbs();
  return commit(layout, g_d, pk_d, v, rho, psi, note_commit_witness(with_v));
}

EccPoint NoteCommitChip::commit(Layout& layout, const EccPoint& g_d, const EccPoint& pk_d, const Cell& v,
                                const Cell& rho, const Cell& psi, const NoteCommitWitness& w) const {
  const auto& c = sinsemilla_.columns();
  const Lane lane = sinsemilla_.lane();
  const SinsemillaHash h = sinsemilla_.hash_to_point(layout, w.hash);
  Region r = layout.region("note commitment decomposition", lane, 21);
  auto piece = [&](std::size_t p) { return w.hash.pieces[p].value; };
  auto copy = [&](const Cell& from, std::size_t col, std::size_t row, const Fp& v) {
    return copy_with_value(r, from, c[col], row, v);
  };
  auto put = [&](std::size_t col, std::size_t row, const Fp& v) { return r.assign_advice(c[col], row, v); };

  // b (rows 0-1)
  copy(h.z[1][0], 0, 0, piece(1));
  const Cell b0 = put(1, 0, w.b0), b1 = put(2, 0, w.b1), b2 = put(1, 1, w.b2), b3 = put(2, 1, w.b3);
  r.enable_selector(q_b_, 0);
  // d (rows 2-3); d_3 is the piece's first running sum
  copy(h.z[3][0], 0, 2, piece(3));
  const Cell d0 = put(1, 2, w.d0), d1 = put(2, 2, w.d1), d2 = put(1, 3, w.d2);
  const Cell d3 = copy(h.z[3][1], 2, 3, w.d3);
  r.enable_selector(q_d_, 2);
  // e (row 4)
  copy(h.z[4][0], 0, 4, piece(4));
  const Cell e0 = put(1, 4, w.e0), e1 = put(2, 4, w.e1);
  r.enable_selector(q_e_, 4);
  // g (rows 5-6); g_2 is the piece's first running sum
  copy(h.z[6][0], 0, 5, piece(6));
  const Cell g0 = put(1, 5, w.g0), g1 = put(0, 6, w.g1);
  const Cell g2 = copy(h.z[6][1], 1, 6, w.g2);
  r.enable_selector(q_g_, 5);
  // h (row 7)
  copy(h.z[7][0], 0, 7, piece(7));
  const Cell h0 = put(1, 7, w.h0), h1 = put(2, 7, w.h1);
  r.enable_selector(q_h_, 7);

  // x(g_d), x(pk_d), v, rho and psi with their parts, for the decomposition
  // gates of configure (rows 8-16).
  const DecompositionRows values[] = {
      {q_gd_x_,
       {{{g_d.x, fp_of(w.in.gd_x)}, {b0, w.b0}, {h.z[0][0], piece(0)}, {h.z[0][13], w.hash.z[13]}}},
       {{std::nullopt, Placed{b1, w.b1}}},
       "note-commit a prime",
       w.a_prime,
       13},
      {q_pkd_x_,
       {{{pk_d.x, fp_of(w.in.pkd_x)}, {b3, w.b3}, {h.z[2][0], piece(2)}, {h.z[2][13], w.hash.z[26 + 13]}}},
       {{std::nullopt, Placed{d0, w.d0}}},
       "note-commit b_3 c prime",
       w.b3c_prime,
       14},
      {q_value_, {{{v, fp_of(w.in.v)}, {d2, w.d2}, {d3, w.d3}, {e0, w.e0}}}, {}, nullptr, {}, 0},
      {q_rho_,
       {{{rho, fp_of(w.in.rho)}, {e1, w.e1}, {h.z[5][0], piece(5)}, {h.z[5][13], w.hash.z[58 + 13]}}},
       {{std::nullopt, Placed{g0, w.g0}}},
       "note-commit e_1 f prime",
       w.e1f_prime,
       14},
      {q_psi_,
       {{{psi, fp_of(w.in.psi)}, {g1, w.g1}, {g2, w.g2}, {h.z[6][13], w.hash.z[83 + 13]}}},
       {{Placed{h0, w.h0}, Placed{h1, w.h1}}},
       "note-commit g_1 g_2 prime",
       w.g1g2_prime,
       13},
  };
  std::size_t row = 8;
  for (const DecompositionRows& d : values) row += lay_out(layout, r, range_, c, row, d);
  // y(g_d), y(pk_d) (rows 17-20)
  y_check(layout, r, row, g_d.y, fp_of(w.in.gd_y), b2, w.y_gd, "note-commit y(g_d)");
  y_check(layout, r, row + 2, pk_d.y, fp_of(w.in.pkd_y), d1, w.y_pkd, "note-commit y(pk_d)");

  // The sub-pieces without a gate of their own to bound them.
  range_.short_check(layout, "note-commit b_0", b0, w.b0, 4);
  range_.short_check(layout, "note-commit b_3", b3, w.b3, 4);
  range_.short_check(layout, "note-commit d_2", d2, w.d2, 8);
  range_.short_check(layout, "note-commit e_0", e0, w.e0, 6);
  range_.short_check(layout, "note-commit e_1", e1, w.e1, 4);
  range_.short_check(layout, "note-commit g_1", g1, w.g1, 9);
  range_.short_check(layout, "note-commit h_0", h0, w.h0, 5);

  const EccPoint blind = ecc_.mul_fixed_full(layout, w.blind);
  return ecc_.add(layout, h.point, blind, w.sum);
}

// ---------- CommitIvk ----------

CommitIvkInputs CommitIvkInputs::of(const Fp& ak, const Fp& nk, const Fq& rivk) {
  return {ak.to_limbs(), nk.to_limbs(), rivk.to_limbs()};
}

CommitIvkWitness commit_ivk_witness(const CommitIvkInputs& in) {
  CommitIvkWitness w;
  w.in = in;
  w.b0 = bits_fp(in.ak, 250, 4);
  w.b1 = bits_fp(in.ak, 254, 1);
  w.b2 = bits_fp(in.nk, 0, 5);
  w.d0 = bits_fp(in.nk, 245, 9);
  w.d1 = bits_fp(in.nk, 254, 1);
  const Fp a = bits_fp(in.ak, 0, 250), c = bits_fp(in.nk, 5, 240);
  w.a_prime = a + shift(130);
  w.b2c_prime = w.b2 + c * pow2(5) + shift(140);
  const MessagePiece pieces[4] = {{a, 25},
                                  {w.b0 + w.b1 * pow2(4) + w.b2 * pow2(5), 1},
                                  {c, 24},
                                  {w.d0 + w.d1 * pow2(9), 1}};
  w.hash = sinsemilla_witness(sinsemilla_q("z.cash:Orchard-CommitIvk-M"), pieces);
  w.blind = fixed_base_witness(FixedBaseId::commit_ivk_r, in.rivk);
  w.sum = complete_add_witness(w.hash.result, w.blind.last.r);
  return w;
}

CommitIvkChip CommitIvkChip::configure(zk::ConstraintSystem& cs, const std::array<AdviceColumn, 10>& a,
                                       const SinsemillaChip& sinsemilla, const RangeCheckChip& range,
                                       const EccChip& ecc) {
  CommitIvkChip c;
  c.a_ = a;
  c.sinsemilla_ = sinsemilla;
  c.range_ = range;
  c.ecc_ = ecc;
  c.q_ = cs.selector("commit-ivk q_canonicity");
  const Expression ak = a[0].cur(), pa = a[1].cur(), b = a[2].cur(), b0 = a[3].cur(), b1 = a[4].cur(),
                   b2 = a[5].cur(), z13_a = a[6].cur(), a_prime = a[7].cur(), z13_a_prime = a[8].cur();
  const Expression nk = a[0].next(), pc = a[1].next(), d = a[2].next(), d0 = a[3].next(), d1 = a[4].next(),
                   z13_c = a[5].next(), b2c_prime = a[6].next(), z14 = a[7].next();
  cs.create_gate("commit-ivk canonicity", c.q_,
                 {{"b_1 boolean", bool_check(b1)},
                  {"d_1 boolean", bool_check(d1)},
                  {"b", b - (b0 + b1 * pow2(4) + b2 * pow2(5))},
                  {"d", d - (d0 + d1 * pow2(9))},
                  {"ak", pa + b0 * pow2(250) + b1 * pow2(254) - ak},
                  {"nk", b2 + pc * pow2(5) + d0 * pow2(245) + d1 * pow2(254) - nk},
                  {"ak top bit clears b_0", b1 * b0},
                  {"ak top bit bounds a below 2^130", b1 * z13_a},
                  {"a prime", pa + shift(130) - a_prime},
                  {"ak top bit bounds a below t_p", b1 * z13_a_prime},
                  {"nk top bit clears d_0", d1 * d0},
                  {"nk top bit bounds c below 2^130", d1 * z13_c},
                  {"b_2 c prime", b2 + pc * pow2(5) + shift(140) - b2c_prime},
                  {"nk top bit bounds b_2 c below t_p", d1 * z14}});
  return c;
}

Cell CommitIvkChip::commit(Layout& layout, const Cell& ak, const Cell& nk, const Fq& rivk) const {
  zk::Assignment& asg = layout.asg();
  return commit(layout, ak, nk, commit_ivk_witness(CommitIvkInputs::of(asg.value(ak), asg.value(nk), rivk)));
}

Cell CommitIvkChip::commit(Layout& layout, const Cell& ak, const Cell& nk, const CommitIvkWitness& w) const {
  const SinsemillaHash h = sinsemilla_.hash_to_point(layout, w.hash);
  Region r = layout.region("commit-ivk canonicity", Lane::wide, 2);
  zk::Assignment& asg = layout.asg();
  auto copy = [&](const Cell& from, std::size_t col, std::size_t row, const Fp& v) {
    return copy_with_value(r, from, a_[col], row, v);
  };
  auto put = [&](std::size_t col, std::size_t row, const Fp& v) { return r.assign_advice(a_[col], row, v); };
  copy(ak, 0, 0, fp_of(w.in.ak));
  copy(h.z[0][0], 1, 0, w.hash.pieces[0].value);
  copy(h.z[1][0], 2, 0, w.hash.pieces[1].value);
  const Cell b0 = put(3, 0, w.b0);
  put(4, 0, w.b1);
  const Cell b2 = put(5, 0, w.b2);
  copy(h.z[0][13], 6, 0, w.hash.z[13]);
  const Cell a_prime = put(7, 0, w.a_prime);
  copy(nk, 0, 1, fp_of(w.in.nk));
  copy(h.z[2][0], 1, 1, w.hash.pieces[2].value);
  copy(h.z[3][0], 2, 1, w.hash.pieces[3].value);
  const Cell d0 = put(3, 1, w.d0);
  put(4, 1, w.d1);
  copy(h.z[2][13], 5, 1, w.hash.z[26 + 13]);
  const Cell b2c = put(6, 1, w.b2c_prime);
  r.enable_selector(q_, 0);
  const auto za = range_.copy_check(layout, "commit-ivk a prime", a_prime, w.a_prime, 13, false);
  copy(za[13], 8, 0, asg.value(za[13]));
  const auto zb2c = range_.copy_check(layout, "commit-ivk b_2 c prime", b2c, w.b2c_prime, 14, false);
  copy(zb2c[14], 7, 1, asg.value(zb2c[14]));
  range_.short_check(layout, "commit-ivk b_0", b0, w.b0, 4);
  range_.short_check(layout, "commit-ivk b_2", b2, w.b2, 5);
  range_.short_check(layout, "commit-ivk d_0", d0, w.d0, 9);

  const EccPoint blind = ecc_.mul_fixed_full(layout, w.blind);
  return ecc_.add(layout, h.point, blind, w.sum).x;
}

}  // namespace zuv::orchard::circuit
