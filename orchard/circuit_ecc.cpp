/*
 * Builds the elliptic-curve gadgets for Pallas points: witnessing a point, incomplete and complete
 * addition, fixed-base multiplication through precomputed window tables, and variable-base
 * multiplication, as gates over ten wide-lane advice columns. Free functions compute every
 * intermediate value off-circuit (complete_add_witness, fixed_base_witness, var_base_witness), and
 * the EccChip methods lay those values into regions and enable selectors, so a witness must be
 * built from the same inputs as the cells it sits beside. Gates chain rows through rotations: a
 * gate reads results from a2, a3 or running sums from a9 of the next row, so each region's row
 * order is part of the constraint system. Each fixed-base table is built once and shared by
 * witness and layout code.
 */
#include "orchard/circuit_ecc.hpp"

#include <cstdlib>
#include <span>
#include <string>

#include "orchard/fixed_base_tables.hpp"
#include "orchard/group_hash.hpp"
#include "orchard/keys.hpp"
#include "orchard/note.hpp"
#include "orchard/value_commitment.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Fq;
using pasta::Limbs;
using pasta::PallasPoint;

namespace {

// Witnesses are the prover's own: variable-time inversion (see proof.hpp).
Fp inv0(const Fp& v) { return v.inverse_vartime(); }  // maps 0 to 0
// 5 is the constant of the Pallas equation y^2 = x^3 + 5 used by on_curve; two and three form the
// tangent slope 3x^2 / 2y.
Fp five() { return Fp::from_u64(5); }
Fp two() { return Fp::from_u64(2); }
Fp three() { return Fp::from_u64(3); }

// ---------- fixed-base tables ----------

FixedBaseTable build_table(const PallasPoint& base, std::span<const fixed_base_detail::WindowTable> data) {
  // Expands stored window data into per-window tables: for each window, eight points, the
  // interpolation coefficients of their x coordinates and the z used by the y-sign gate.
  FixedBaseTable t;
  t.base = base;
  t.windows = data.size();
  // The last window takes back the offsets 2 * 8^w of the others.
  Fq offset;
  // offset is the sum of 2 * 8^j over every window but the last; with three windows it is 2 + 16 =
  // 18.
  for (std::size_t j = 0; j + 1 < t.windows; ++j) offset += Fq::from_u64(2) * Fq::from_u64(8).pow(Limbs{j, 0, 0, 0});
  PallasPoint bw = base;  // [8^w]B
  for (std::size_t w = 0; w < t.windows; ++w) {
    if (w > 0) bw = bw.dbl().dbl().dbl();
    std::array<Fp, 8> coeffs;
    for (std::size_t i = 0; i < 8; ++i) coeffs[i] = Fp::from_limbs_reduced(data[w].x_coeffs[i]);
    t.coeffs.push_back(coeffs);
    t.z.push_back(Fp::from_u64(data[w].z));
    // Window w below the last stores [(k + 2) 8^w]B for k = 0..7, so no stored point is the
    // identity; the last stores [k 8^w - offset]B. Summed over all windows the +2 terms cancel
    // offset, leaving [sum k_w 8^w]B.
    PallasPoint m = w + 1 < t.windows ? bw.dbl() : base.mul(-offset);
    std::array<AffinePoint, 8> pts;
    for (std::size_t k = 0; k < 8; ++k) {
      pts[k] = AffinePoint::of(m);
      m += bw;
    }
    t.points.push_back(pts);
  }
  return t;
}

// ---------- affine helpers ----------

AffinePoint add_incomplete_values(const AffinePoint& p, const AffinePoint& q) {
  // Chord addition for distinct x coordinates only; inv0 turns a zero difference into lambda 0
  // rather than failing.
  const Fp lambda = (q.y - p.y) * inv0(q.x - p.x);
  const Fp x = lambda.square() - p.x - q.x;
  return {x, lambda * (p.x - x) - p.y};
}

// Y_A = 2 y_A of an incomplete-loop row from its lambdas, x_A and x_T.
Expression y_a_times_two(const Expression& l1, const Expression& l2, const Expression& xa, const Expression& xt) {
  // With x_R = l1^2 - x_A - x_T, y_A = (l1 + l2)(x_A - x_R) / 2, so loop rows never store y_A and
  // recover it from their lambdas.
  return (l1 + l2) * (xa - (l1 * l1 - xa - xt));
}

// Zero exactly when v is 0 or 1.
Expression bool_check(const Expression& v) { return v * (Expression::constant(1) - v); }

// Builds v (1 - v)(2 - v)...(range - 1 - v), zero exactly when v is in 0..range-1; range 8 gives a
// degree-8 polynomial for a 3-bit window.
Expression range_check(const Expression& v, unsigned range) {
  Expression e = v;
  for (unsigned i = 1; i < range; ++i) e = e * (Expression::constant(i) - v);
  return e;
}

// x of a window from its 8 interpolation coefficients at k.
Expression interpolate(const std::array<FixedColumn, 8>& c, const Expression& k) {
  // Horner's rule over the row's fixed coefficients: c0 + c1 k + ... + c7 k^7.
  Expression acc = c[7].cur();
  for (int i = 6; i >= 0; --i) acc = acc * k + c[static_cast<std::size_t>(i)].cur();
  return acc;
}

}  // namespace

AffinePoint AffinePoint::of(const PallasPoint& p) {
  // The identity has no affine form and becomes the default AffinePoint, which the rest of this
  // code uses for O.
  const auto a = p.affine();
  if (!a) return {};
  return {a->first, a->second};
}

PallasPoint AffinePoint::to_point() const {
  // from_affine_unchecked takes the stored coordinates as they are, so the point must already lie
  // on the curve.
  if (is_identity()) return PallasPoint::identity();
  return PallasPoint::from_affine_unchecked(x, y);
}

const FixedBaseTable& fixed_base_table(FixedBaseId id) {
  using namespace fixed_base_detail;
  // Each table is a function-local static, built on first request for its base and shared by every
  // later call; C++ runs that initialisation once even with concurrent callers.
  switch (id) {
    case FixedBaseId::nullifier_k: {
      static const FixedBaseTable t = build_table(nullifier_base().base(), kNullifierK);
      return t;
    }
    case FixedBaseId::spend_auth_g: {
      static const FixedBaseTable t = build_table(spend_auth_base().base(), kSpendAuthG);
      return t;
    }
    case FixedBaseId::note_commit_r: {
      static const FixedBaseTable t = build_table(group_hash("z.cash:Orchard-NoteCommit-r", ""), kNoteCommitR);
      return t;
    }
    case FixedBaseId::value_commit_r: {
      static const FixedBaseTable t = build_table(value_commit_r_base().base(), kValueCommitR);
      return t;
    }
    case FixedBaseId::commit_ivk_r: {
      static const FixedBaseTable t = build_table(group_hash("z.cash:Orchard-CommitIvk-r", ""), kCommitIvkR);
      return t;
    }
    case FixedBaseId::value_commit_v: {
      static const FixedBaseTable t = build_table(value_commit_v_base().base(), kValueCommitVShort);
      return t;
    }
  }
  // Reached only for an id outside the enumerated cases.
  std::abort();
}

// ---------- witnesses ----------

CompleteAddWitness complete_add_witness(const AffinePoint& p, const AffinePoint& q) {
  // alpha, beta and gamma invert x_Q - x_P, x_P and x_Q (0 where those are 0); the gate uses 1 - v
  // * inverse as a flag that is 1 only when v is 0.
  CompleteAddWitness w;
  w.p = p;
  w.q = q;
  const Fp dx = q.x - p.x;
  w.alpha = inv0(dx);
  w.beta = inv0(p.x);
  w.gamma = inv0(q.x);
  // delta is only needed when the x coordinates match, to tell a doubling (y_Q + y_P nonzero) from
  // opposite points.
  w.delta = dx.is_zero() ? inv0(q.y + p.y) : Fp::zero();
  // Chord slope for distinct x, else the tangent 3x^2 / 2y, which the doubling constraint demands
  // even for opposite points with y_P nonzero; with equal x and y_P = 0 lambda stays at its
  // default, as nothing pins it.
  if (!dx.is_zero()) w.lambda = (q.y - p.y) * inv0(dx);
  else if (!p.y.is_zero()) w.lambda = three() * p.x.square() * inv0(two() * p.y);
  // Example: P = (x, y), Q = (x, -y) with y nonzero gives dx = 0 and y_Q + y_P = 0, so R is the
  // identity.
  if (p.is_identity()) {
    w.r = q;
  } else if (q.is_identity()) {
    w.r = p;
  } else if (dx.is_zero() && (q.y + p.y).is_zero()) {
    w.r = {};
  } else {
    // Handles both distinct x and doubling, since lambda already holds the matching slope.
    const Fp x = w.lambda.square() - p.x - q.x;
    w.r = {x, w.lambda * (p.x - x) - p.y};
  }
  return w;
}

FixedBaseWitness fixed_base_witness(FixedBaseId base, const Limbs& scalar) {
  const FixedBaseTable& t = fixed_base_table(base);
  // The window count comes from the table; any scalar bit at 3n or above makes z_n nonzero, which
  // fixed_base_region rejects by pinning z_n to 0.
  const std::size_t n = t.windows;
  FixedBaseWitness w;
  w.base = base;
  // One 3-bit window per table window, lowest first: k_i is bits 3i..3i+2 of the scalar.
  for (std::size_t i = 0; i < n; ++i) w.k.push_back(static_cast<std::uint8_t>(bits(scalar, static_cast<unsigned>(3 * i), 3)));
  // z_w = scalar >> 3w as far as z_W (zero when the scalar fits); z_0 is the scalar modulo p.
  for (std::size_t i = 0; i <= n; ++i) {
    // The shift is done on the 256-bit integer before reduction, so z_i = 8 z_{i+1} + k_i holds in
    // the field.
    Limbs v{};
    for (unsigned b = 0; b + 3 * i < 256; ++b)
      if (bit(scalar, static_cast<unsigned>(b + 3 * i))) v[b / 64] |= std::uint64_t{1} << (b % 64);
    w.z.push_back(Fp::from_limbs_reduced(v));
  }
  for (std::size_t i = 0; i < n; ++i) {
    // m_i is the table point that window i selects with its value k_i.
    const AffinePoint m = t.points[i][w.k[i]];
    w.m.push_back(m);
    // Each stored z makes y + z a square for every point of its window.
    w.u.push_back((m.y + t.z[i]).sqrt_vartime().value_or(Fp::zero()));
  }
  // acc[i] is m_0 + ... + m_{i-1}; acc[0] stays unused, and acc[1] needs at least two windows.
  w.acc.assign(n, AffinePoint{});
  w.acc[1] = w.m[0];
  for (std::size_t i = 1; i + 1 < n; ++i) w.acc[i + 1] = add_incomplete_values(w.m[i], w.acc[i]);
  // The last window's point carries -offset and can cancel the accumulator, so it uses complete
  // addition: for scalar 0 every k_i is 0, acc[n-1] = [offset]B and m_{n-1} = [-offset]B, giving
  // O.
  w.last = complete_add_witness(w.m[n - 1], w.acc[n - 1]);
  return w;
}

FixedBaseWitness fixed_base_short_witness(std::uint64_t magnitude) {
  // The magnitude goes through the value_commit_v table, whose boolean top window the short
  // top-window gate expects.
  return fixed_base_witness(FixedBaseId::value_commit_v, from_u64(magnitude));
}

BaseFieldCanonWitness base_field_canon_witness(const Limbs& scalar) {
  // Splits the scalar as alpha_0 (bits 0..251) + 2^252 alpha_1 (bits 252, 253) + 2^254 alpha_2
  // (bit 254); given alpha_0 < 2^130, alpha_0 + 2^130 - t_p stays below 2^130 exactly when alpha_0
  // < t_p.
  BaseFieldCanonWitness c;
  c.alpha_1 = Fp::from_u64(bits(scalar, 252, 2));
  c.alpha_2 = Fp::from_u64(bits(scalar, 254, 1));
  c.alpha_0_prime = bits_fp(scalar, 0, 252) + pow2(130) - t_p();
  return c;
}

void var_base_incomplete(VarBaseWitness& w, const AffinePoint& t) {
  // Double-and-add from the top: A starts as [2]T with the tangent slope in lambda_double, then
  // each bit from 254 down to 4 sets A to (A + P) + A = 2A + P, with P = T for a 1 bit and -T for
  // a 0 bit.
  w.t = t;
  w.lambda_double = three() * t.x.square() * inv0(two() * t.y);
  AffinePoint a;
  a.x = w.lambda_double.square() - two() * t.x;
  a.y = w.lambda_double * (t.x - a.x) - t.y;
  w.y_a254 = a.y;
  for (unsigned i = 254; i >= 4; --i) {
    w.x_a[i] = a.x;
    const Fp y_p = bit(w.k, i) ? t.y : -t.y;
    const Fp l1 = (a.y - y_p) * inv0(a.x - t.x);
    const Fp x_r = l1.square() - a.x - t.x;
    // The second slope l2 = 2 y_A / (x_A - x_R) - l1 reaches (A + P) + A without computing the y
    // of A + P.
    const Fp l2 = two() * a.y * inv0(a.x - x_r) - l1;
    const Fp x = l2.square() - a.x - x_r;
    a = {x, l2 * (a.x - x) - a.y};
    w.lambda1[i] = l1;
    w.lambda2[i] = l2;
    // The hi half ends after bit 130; bits 129..4 make the lo half, laid out in the same rows
    // beside it.
    if (i == 130) w.a_hi_out = a;
  }
  w.a_lo_out = a;
}

void var_base_rounds(VarBaseWitness& w, const AffinePoint& t) {
  // Bits 3, 2 and 1 use complete additions: P + A with P = (x_T, +-y_T), then A + (P + A).
  AffinePoint a = w.a_lo_out;
  for (unsigned r = 0; r < 3; ++r) {
    const unsigned i = 3 - r;
    w.round_t[r] = t;
    w.y_p[r] = bit(w.k, i) ? t.y : -t.y;
    w.round_first[r] = complete_add_witness({t.x, w.y_p[r]}, a);
    w.round_second[r] = complete_add_witness(a, w.round_first[r].r);
    a = w.round_second[r].r;
  }
}

void var_base_last_bit(VarBaseWitness& w, const AffinePoint& t) {
  w.lsb_t = t;
  // Every step 2A +- T leaves an odd multiple of T; bit 0 = 1 keeps it (B = O) and bit 0 = 0
  // subtracts T.
  const AffinePoint b = bit(w.k, 0) ? AffinePoint{} : AffinePoint{t.x, -t.y};
  w.lsb = complete_add_witness(b, w.round_second[2].r);
}

VarBaseWitness var_base_witness(const Fp& alpha, const AffinePoint& t) {
  // k = alpha + t_q as a 256-bit integer; the circuit recovers it as z_0 and the overflow gate
  // relates it back to alpha.
  return var_base_witness(alpha, t, add256(alpha.to_limbs(), t_q_limbs()));
}

VarBaseWitness var_base_witness(const Fp& alpha, const AffinePoint& t, const Limbs& k) {
  VarBaseWitness w;
  w.alpha = alpha;
  w.k = k;
  // z_j is bits j..254 of k, so z_j = 2 z_{j+1} + k_j; z_255 covers no bits and z_254 is bit 254
  // alone.
  for (unsigned j = 0; j <= 255; ++j) w.z.push_back(bits_fp(w.k, j, 255 - j));
  var_base_incomplete(w, t);
  var_base_rounds(w, t);
  var_base_last_bit(w, t);
  // s adds 2^130 when bit 254 of k is set; the overflow gate then needs s below 2^130.
  w.s = alpha + (bit(w.k, 254) ? pow2(130) : Fp::zero());
  // eta is the inverse of z_130 (0 if z_130 is 0) for the overflow gate's branch where bits
  // 130..253 are nonzero.
  w.eta = inv0(w.z[130]);
  return w;
}

// ---------- configuration ----------

EccChip EccChip::configure(zk::ConstraintSystem& cs, const std::array<AdviceColumn, 10>& a,
                           const std::array<FixedColumn, 8>& lagrange, FixedColumn fixed_z,
                           const RangeCheckChip& range) {
  EccChip c;
  c.a_ = a;
  c.lagrange_ = lagrange;
  c.fixed_z_ = fixed_z;
  c.range_ = range;
  // Every advice column is equality-enabled because regions here copy cells between columns and
  // regions.
  for (const auto& col : a) cs.enable_equality(col);
  const Expression one = Expression::constant(1);

  // Zero exactly when (x, y) lies on y^2 = x^3 + 5.
  auto on_curve = [&](const Expression& x, const Expression& y) { return y * y - x * x * x - five(); };
  c.q_point_ = cs.selector("ecc q_point");
  cs.create_gate("witness point", c.q_point_, {{"on curve", on_curve(a[0].cur(), a[1].cur())}});
  // No row of the action circuit enables this gate. It stays: the gates are
  // part of the pinned verifying key, whose digest changes without it.
  c.q_point_or_identity_ = cs.selector("ecc q_point_or_identity");
  cs.create_gate("witness point or identity", c.q_point_or_identity_,
                 {{"x zero or on curve", a[0].cur() * on_curve(a[0].cur(), a[1].cur())},
                  {"y zero or on curve", a[1].cur() * on_curve(a[0].cur(), a[1].cur())}});

  {
    // Operands sit in a0..a3 and the result in a2, a3 of the next row, so a chain of additions
    // reads each result in place as the next Q.
    const Expression xp = a[0].cur(), yp = a[1].cur(), xq = a[2].cur(), yq = a[3].cur();
    const Expression xr = a[2].next(), yr = a[3].next();
    c.q_add_incomplete_ = cs.selector("ecc q_add_incomplete");
    // The chord formulas with the division by x_P - x_Q multiplied out.
    cs.create_gate("incomplete addition", c.q_add_incomplete_,
                   {{"x", (xr + xq + xp) * (xp - xq) * (xp - xq) - (yp - yq) * (yp - yq)},
                    {"y", (yr + yq) * (xp - xq) - (yp - yq) * (xq - xr)}});

    const Expression lambda = a[4].cur(), alpha = a[5].cur(), beta = a[6].cur(), gamma = a[7].cur(),
                     delta = a[8].cur();
    const Expression dx = xq - xp, sy = yq + yp;
    // x_ok and y_ok state R from lambda; they are enforced only when x_P x_Q is nonzero and the
    // points are neither equal in x with opposite y nor the identity.
    const Expression x_ok = lambda * lambda - xp - xq - xr, y_ok = lambda * (xp - xr) - yp - yr;
    c.q_add_ = cs.selector("ecc q_add");
    // O is the point with x = 0: x_P x_Q switches off the general formulas when either input is O,
    // and 1 - x beta is 1 only then. Example: P = O, Q = (3, y) leaves beta free, 1 - 0 * beta =
    // 1, so R = Q. Opposite points make 1 - dx alpha - sy delta equal 1 and force R = (0, 0).
    cs.create_gate("complete addition", c.q_add_,
                   {{"lambda of distinct x", dx * (dx * lambda - (yq - yp))},
                    {"lambda of a doubling", (one - dx * alpha) * (yp * lambda * two() - xp * xp * three())},
                    {"x of distinct x", xp * xq * dx * x_ok},
                    {"y of distinct x", xp * xq * dx * y_ok},
                    {"x unless opposite", xp * xq * sy * x_ok},
                    {"y unless opposite", xp * xq * sy * y_ok},
                    {"x when P is the identity", (one - xp * beta) * (xr - xq)},
                    {"y when P is the identity", (one - xp * beta) * (yr - yq)},
                    {"x when Q is the identity", (one - xq * gamma) * (xr - xp)},
                    {"y when Q is the identity", (one - xq * gamma) * (yr - yp)},
                    {"x of opposite points", (one - dx * alpha - sy * delta) * xr},
                    {"y of opposite points", (one - dx * alpha - sy * delta) * yr}});
  }

  // Fixed-base windows: the point at window value k, its y sign through u.
  auto window_constraints = [&](const Expression& k, const Expression& u) {
    // Window rows hold the point in a0, a1: k in 0..7, x equal to the table's interpolation at k,
    // the point on the curve, and u^2 = y + z to pick which y for that x the table allows.
    std::vector<zk::Constraint> out;
    out.push_back({"window range", range_check(k, 8)});
    out.push_back({"x from window", a[0].cur() - interpolate(lagrange, k)});
    out.push_back({"on curve", on_curve(a[0].cur(), a[1].cur())});
    out.push_back({"y sign", u * u - a[1].cur() - fixed_z.cur()});
    return out;
  };
  // k_w = z_w - 8 z_{w+1}: every multiplication keeps its windows as a running sum in a9.
  const Expression window = a[9].cur() - a[9].next() * Fp::from_u64(8);
  c.q_fb_window_ = cs.selector("ecc q_fb_window");
  cs.create_gate("fixed-base window", c.q_fb_window_, window_constraints(window, a[4].cur()));
  c.q_fb_last_ = cs.selector("ecc q_fb_last");
  // The last window's u sits one row down in a4, because a4 of row n-1 holds the complete
  // addition's lambda.
  cs.create_gate("fixed-base last window", c.q_fb_last_, window_constraints(window, a[4].next()));
  // A 64-bit magnitude: 21 windows of 3 bits and a last one of 1.
  c.q_fb_short_top_ = cs.selector("ecc q_fb_short_top");
  // With z_n = 0, a top window of 0 or 1 keeps the magnitude below 2^64.
  cs.create_gate("fixed-base short top window", c.q_fb_short_top_, {{"window boolean", bool_check(window)}});
  // Row W of a short multiplication: R in a2 a3, the sign in a5, s * y in a6.
  c.q_fb_short_sign_ = cs.selector("ecc q_fb_short_sign");
  // The sign row is row n of the multiplication, where a2, a3 hold R; sign^2 = 1 and sign * a6 =
  // y_R make a6 = sign * y_R, so sign -1 yields the negated point.
  cs.create_gate("fixed-base short sign", c.q_fb_short_sign_,
                 {{"sign is +-1", a[5].cur() * a[5].cur() - one},
                  {"signed y", a[5].cur() * a[6].cur() - a[3].cur()}});
  // alpha < p for a base-field scalar (row 0 and 1 of its region, a5..a8; alpha = z_0 in a9).
  {
    // z84 = alpha >> 252, its top three bits.
    const Expression alpha = a[9].cur(), alpha_1 = a[6].cur(), alpha_2 = a[7].cur(), z84 = a[8].cur();
    const Expression z43 = a[5].next(), z44 = a[6].next(), alpha_0_prime = a[7].next(), z13 = a[8].next();
    c.q_fb_canon_ = cs.selector("ecc q_fb_canon");
    // With alpha_2 = 1: alpha_1 = 0 clears bits 252 and 253; z44 = 2^120 z84 clears bits 132..251;
    // window 43 (bits 129..131) boolean clears bits 130 and 131; z13 = 0 keeps alpha_0' below
    // 2^130. Then alpha_0 < 2^130 and alpha_0 + 2^130 - t_p < 2^130, so alpha_0 < t_p and alpha <
    // 2^254 + t_p = p.
    cs.create_gate(
        "base-field scalar canonicity", c.q_fb_canon_,
        {{"alpha_1 range", range_check(alpha_1, 4)},
         {"alpha_2 boolean", bool_check(alpha_2)},
         {"top window", z84 - (alpha_1 + alpha_2 * Fp::from_u64(4))},
         {"alpha_0 prime", alpha_0_prime - (alpha - z84 * pow2(252) + pow2(130) - t_p())},
         {"top bit clears alpha_1", alpha_2 * alpha_1},
         {"top bit bounds alpha_0 to 132 bits", alpha_2 * (z44 - z84 * pow2(120))},
         {"top bit clears bits 130 and 131", alpha_2 * bool_check(z43 - z44 * Fp::from_u64(8))},
         {"top bit bounds alpha_0 below t_p", alpha_2 * z13}});
  }

  // Variable-base multiplication.
  {
    const Expression xt = a[0].cur(), yt = a[1].cur();
    const Expression lambda_d = a[5].cur(), x_a = a[3].next(), y_a = a[4].cur();
    c.q_vb_double_ = cs.selector("ecc q_vb_double");
    // Row 0: the tangent at T gives A = [2]T, with y_A in a4 and x_A in a3 of row 1, where the hi
    // loop's first step reads them.
    cs.create_gate("variable-base double", c.q_vb_double_,
                   {{"lambda", yt * lambda_d * two() - xt * xt * three()},
                    {"x", x_a - (lambda_d * lambda_d - xt * two())},
                    {"y", y_a - (lambda_d * (xt - x_a) - yt)}});
    struct Half {
      AdviceColumn z, xa, l1, l2;
      const char* name;
    };
    // Two loops share rows: hi in a2..a5, lo in a6..a9, both reading T from a0, a1.
    const Half halves[2] = {{a[2], a[3], a[4], a[5], "hi"}, {a[6], a[7], a[8], a[9], "lo"}};
    for (int h = 0; h < 2; ++h) {
      const Half& half = halves[h];
      const std::string n = half.name;
      const Expression y_next = y_a_times_two(half.l1.next(), half.l2.next(), half.xa.next(), a[0].next());
      Selector& init = h == 0 ? c.q_vb_init_hi_ : c.q_vb_init_lo_;
      init = cs.selector("ecc q_vb_init_" + n);
      // Ties the y_A witnessed in the l1 column of the first row to the y implied by the next
      // row's lambdas.
      cs.create_gate("variable-base " + n + " first point", init, {{"witnessed y", half.l1.cur() * two() - y_next}});

      // The running sum descends one bit per row: z_i = 2 z_{i+1} + k_i, so the bit is next minus
      // twice current.
      const Expression k = half.z.next() - half.z.cur() * two();
      const Expression l1 = half.l1.cur(), l2 = half.l2.cur(), xa = half.xa.cur(), xa_next = half.xa.next();
      const Expression y_a2 = y_a_times_two(l1, l2, xa, xt);
      const Expression x_r = l1 * l1 - xa - xt;
      auto step = [&](const Expression& y_next2) {
        // With y_p = (2k - 1) y_T, the first constraint is the chord from A to (x_T, y_p) times 2;
        // the others give x and y of (A + P) + A from l2.
        return std::vector<zk::Constraint>{
            {"bit boolean", bool_check(k)},
            {"first addition", l1 * (xa - xt) * two() - y_a2 + (k * two() - one) * yt * two()},
            {"second addition x", l2 * l2 - xa_next - x_r - xa},
            {"second addition y", l2 * (xa - xa_next) * two() - y_a2 - y_next2}};
      };
      // Loop rows carry T down unchanged, so T needs copy constraints only on the first rows.
      auto loop = step(y_next);
      loop.push_back({"base x continues", xt - a[0].next()});
      loop.push_back({"base y continues", yt - a[1].next()});
      Selector& q_loop = h == 0 ? c.q_vb_loop_hi_ : c.q_vb_loop_lo_;
      q_loop = cs.selector("ecc q_vb_loop_" + n);
      cs.create_gate("variable-base " + n + " step", q_loop, loop);
      Selector& q_last = h == 0 ? c.q_vb_last_hi_ : c.q_vb_last_lo_;
      q_last = cs.selector("ecc q_vb_last_" + n);
      // The last step takes the final y directly from the next row's l1 column, where the output
      // point is stored instead of lambdas.
      cs.create_gate("variable-base " + n + " last step", q_last, step(half.l1.next() * two()));
    }
    // Bits row: a0 y_T, a1..a4 z_4..z_1, a5..a7 the y of +-T for bits 3, 2, 1.
    std::vector<zk::Constraint> bits_row;
    for (unsigned j = 0; j < 3; ++j) {
      const unsigned i = 3 - j;
      // k_i = z_i - 2 z_{i+1}; j = 0 reads z_3 and z_4 for bit 3.
      const Expression k = a[2 + j].cur() - a[1 + j].cur() * two();
      bits_row.push_back({"bit " + std::to_string(i) + " boolean", bool_check(k)});
      bits_row.push_back({"y of +-T for bit " + std::to_string(i), a[5 + j].cur() - (k * two() - one) * a[0].cur()});
    }
    c.q_vb_bits_ = cs.selector("ecc q_vb_bits");
    cs.create_gate("variable-base complete-round bits", c.q_vb_bits_, bits_row);
    // Last bit: B = (x_p, y_p) in a0 a1 is O for k_0 = 1 and -T otherwise; z_1 in a9, z_0 below it.
    {
      // k_0 = z_0 - 2 z_1 from a9 of this row and the next; k_0 = 1 forces B = (0, 0), else B =
      // (x_T, -y_T) with T in the next row's a0, a1.
      const Expression k0 = a[9].next() - a[9].cur() * two();
      c.q_vb_lsb_ = cs.selector("ecc q_vb_lsb");
      cs.create_gate("variable-base last bit", c.q_vb_lsb_,
                     {{"bit 0 boolean", bool_check(k0)},
                      {"x of B", a[0].cur() - (one - k0) * a[0].next()},
                      {"y of B", a[1].cur() + (one - k0) * a[1].next()}});
    }
    // Overflow: a0 alpha, a1 z_0, a2 z_130, a3 k_254, a4 s, a5 eta, a6 z_13 of s.
    {
      const Expression alpha = a[0].cur(), z0 = a[1].cur(), z130 = a[2].cur(), k254 = a[3].cur(), s = a[4].cur(),
                       eta = a[5].cur(), z13 = a[6].cur();
      c.q_vb_overflow_ = cs.selector("ecc q_vb_overflow");
      // Cases: k_254 = 1 requires z_130 = 2^124 (bits 130..253 zero) and s = alpha + 2^130 below
      // 2^130 by z13 = 0; k_254 = 0 requires z_130 nonzero, with eta its inverse, or z13 = 0.
      cs.create_gate("variable-base overflow", c.q_vb_overflow_,
                     {{"s", s - (alpha + k254 * pow2(130))},
                      {"recovered scalar", z0 - alpha - t_q()},
                      {"top bit leaves bits 130..253 zero", k254 * (z130 - pow2(124))},
                      {"top bit bounds s", k254 * z13},
                      {"bits 130..253 nonzero or s bounded", (one - k254) * (one - z130 * eta) * z13}});
    }
  }
  return c;
}

// ---------- points and additions ----------

EccPoint EccChip::witness_point(Layout& layout, const AffinePoint& p) const {
  // One row: the point in a0, a1 must lie on the curve, so (0, 0) fails this gate.
  Region r = layout.region("witness point", Lane::wide, 1);
  EccPoint out{r.assign_advice(a_[0], 0, p.x), r.assign_advice(a_[1], 0, p.y)};
  r.enable_selector(q_point_, 0);
  return out;
}

EccPoint EccChip::witness_point_or_identity(Layout& layout, const AffinePoint& p) const {
  // Accepts curve points and (0, 0): both constraints vanish when x = y = 0.
  Region r = layout.region("witness point or identity", Lane::wide, 1);
  EccPoint out{r.assign_advice(a_[0], 0, p.x), r.assign_advice(a_[1], 0, p.y)};
  r.enable_selector(q_point_or_identity_, 0);
  return out;
}

EccPoint EccChip::add_incomplete(Layout& layout, const EccPoint& p, const EccPoint& q) const {
  zk::Assignment& asg = layout.asg();
  // Reads the operand values from the assignment and forwards them.
  return add_incomplete(layout, p, q, {asg.value(p.x), asg.value(p.y)}, {asg.value(q.x), asg.value(q.y)});
}

EccPoint EccChip::add_incomplete(Layout& layout, const EccPoint& p, const EccPoint& q, const AffinePoint& pv,
                                 const AffinePoint& qv) const {
  // Needs distinct x coordinates; the incomplete gate has no identity or doubling cases.
  const AffinePoint rv = add_incomplete_values(pv, qv);
  Region r = layout.region("incomplete addition", Lane::wide, 2);
  copy_with_value(r, p.x, a_[0], 0, pv.x);
  copy_with_value(r, p.y, a_[1], 0, pv.y);
  copy_with_value(r, q.x, a_[2], 0, qv.x);
  copy_with_value(r, q.y, a_[3], 0, qv.y);
  r.enable_selector(q_add_incomplete_, 0);
  // R goes into a2, a3 of row 1, which the gate reads as the next row.
  return {r.assign_advice(a_[2], 1, rv.x), r.assign_advice(a_[3], 1, rv.y)};
}

namespace {

// The complete-addition cells of row `row` (P, Q, lambda..delta), marking the
// ones this input leaves free.
void assign_complete_row(Layout& layout, Region& r, const std::array<AdviceColumn, 10>& a, std::size_t row,
                         const CompleteAddWitness& w) {
  // Example: doubling P = Q with y_P nonzero has dx = 0, so alpha is free while the doubling
  // constraint still pins lambda.
  const Cell cells[5] = {r.assign_advice(a[4], row, w.lambda), r.assign_advice(a[5], row, w.alpha),
                         r.assign_advice(a[6], row, w.beta), r.assign_advice(a[7], row, w.gamma),
                         r.assign_advice(a[8], row, w.delta)};
  const Fp dx = w.q.x - w.p.x;
  // lambda is free only when dx = 0 and y_P = 0, where every constraint containing it is
  // multiplied by zero.
  if (dx.is_zero() && w.p.y.is_zero()) layout.mark_free(cells[0]);
  if (dx.is_zero()) layout.mark_free(cells[1]);
  if (w.p.x.is_zero()) layout.mark_free(cells[2]);
  if (w.q.x.is_zero()) layout.mark_free(cells[3]);
  if ((w.q.y + w.p.y).is_zero()) layout.mark_free(cells[4]);
}

}  // namespace

EccPoint EccChip::add(Layout& layout, const EccPoint& p, const EccPoint& q) const {
  zk::Assignment& asg = layout.asg();
  // Builds the witness from the current cell values.
  return add(layout, p, q, complete_add_witness({asg.value(p.x), asg.value(p.y)}, {asg.value(q.x), asg.value(q.y)}));
}

EccPoint EccChip::add(Layout& layout, const EccPoint& p, const EccPoint& q, const CompleteAddWitness& w) const {
  // Two rows: operands and inverse witnesses on row 0, R in a2, a3 of row 1.
  Region r = layout.region("complete addition", Lane::wide, 2);
  copy_with_value(r, p.x, a_[0], 0, w.p.x);
  copy_with_value(r, p.y, a_[1], 0, w.p.y);
  copy_with_value(r, q.x, a_[2], 0, w.q.x);
  copy_with_value(r, q.y, a_[3], 0, w.q.y);
  assign_complete_row(layout, r, a_, 0, w);
  r.enable_selector(q_add_, 0);
  return {r.assign_advice(a_[2], 1, w.r.x), r.assign_advice(a_[3], 1, w.r.y)};
}

// ---------- fixed-base multiplication ----------

EccPoint EccChip::fixed_base_region(Layout& layout, const FixedBaseWitness& w, const Cell* z0, const char* name,
                                    std::vector<Cell>* window_cells_out) const {
  // Row i (0..n-1) holds window i: m_i in a0, a1, u_i in a4, z_i in a9 and the table's fixed
  // coefficients and z; row n holds z_n and R.
  const FixedBaseTable& t = fixed_base_table(w.base);
  const std::size_t n = t.windows;
  const bool short_scalar = w.base == FixedBaseId::value_commit_v;
  // One row per window plus one for z_n and the result.
  Region r = layout.region(name, Lane::wide, n + 1);
  std::vector<Cell> windows;
  Cell x0, y0;
  for (std::size_t i = 0; i < n; ++i) {
    const Cell x = r.assign_advice(a_[0], i, w.m[i].x);
    const Cell y = r.assign_advice(a_[1], i, w.m[i].y);
    if (i == 0) {
      x0 = x;
      y0 = y;
    }
    // u of the last window goes to row n, since a4 of row n-1 holds the complete addition's
    // lambda.
    r.assign_advice(a_[4], i + 1 == n ? n : i, w.u[i]);
    // Given z0, the scalar cell is copied into z_0, binding the windows to it; otherwise the
    // scalar exists only as windows.
    windows.push_back(i == 0 && z0 ? copy_with_value(r, *z0, a_[9], 0, w.z[0]) : r.assign_advice(a_[9], i, w.z[i]));
    for (std::size_t c = 0; c < 8; ++c) r.assign_fixed(lagrange_[c], i, t.coeffs[i][c]);
    r.assign_fixed(fixed_z_, i, t.z[i]);
    // acc_1 = m_0, so row 1 copies row 0's point into a2, a3; the incomplete gate on rows 1..n-2
    // writes acc_{i+1} into a2, a3 of the next row.
    if (i == 1) {
      copy_with_value(r, x0, a_[2], 1, w.acc[1].x);
      copy_with_value(r, y0, a_[3], 1, w.acc[1].y);
    } else if (i > 1) {
      r.assign_advice(a_[2], i, w.acc[i].x);
      r.assign_advice(a_[3], i, w.acc[i].y);
    }
    // Window gates on rows 0..n-2; the last window uses q_fb_last because its u is one row down.
    if (i + 1 < n) {
      r.enable_selector(q_fb_window_, i);
      if (i > 0) r.enable_selector(q_add_incomplete_, i);
    }
  }
  // Row n-1 adds m_{n-1} to acc_{n-1} with complete addition; R lands in a2, a3 of row n.
  assign_complete_row(layout, r, a_, n - 1, w.last);
  r.enable_selector(q_add_, n - 1);
  r.enable_selector(q_fb_last_, n - 1);
  if (short_scalar) r.enable_selector(q_fb_short_top_, n - 1);
  windows.push_back(r.assign_advice(a_[9], n, w.z[n]));
  // z_n = 0 makes z_0 equal sum k_i 8^i modulo p, with no bits left above the windows.
  r.constrain_constant(windows.back(), Fp::zero());
  if (window_cells_out) *window_cells_out = windows;
  return {r.assign_advice(a_[2], n, w.last.r.x), r.assign_advice(a_[3], n, w.last.r.y)};
}

EccPoint EccChip::mul_fixed_full(Layout& layout, FixedBaseId base, const Limbs& scalar) const {
  // Fixed-base multiplication with no scalar cell: the scalar enters only as windows.
  return mul_fixed_full(layout, fixed_base_witness(base, scalar));
}

EccPoint EccChip::mul_fixed_full(Layout& layout, const FixedBaseWitness& w) const {
  return fixed_base_region(layout, w, nullptr, "fixed-base multiplication", nullptr);
}

EccPoint EccChip::mul_fixed_base_field(Layout& layout, FixedBaseId base, const Cell& alpha) const {
  // The cell's value as an integer below p drives both witnesses.
  const Limbs v = layout.asg().value(alpha).to_limbs();
  return mul_fixed_base_field(layout, alpha, fixed_base_witness(base, v), base_field_canon_witness(v));
}

EccPoint EccChip::mul_fixed_base_field(Layout& layout, const Cell& alpha, const FixedBaseWitness& w,
                                       const BaseFieldCanonWitness& canon) const {
  std::vector<Cell> z;
  // The first free wide row, read before the multiplication allocates it, so the canonicity cells
  // can overlay its rows 0 and 1.
  const std::size_t start = layout.next(Lane::wide);
  const EccPoint out = fixed_base_region(layout, w, &alpha, "fixed-base multiplication by a base-field element", &z);
  // The canonicity gate sits in rows 0 and 1 of the multiplication's region, in a5..a8.
  Region r = layout.asg().region("base-field scalar canonicity", start);
  r.assign_advice(a_[6], 0, canon.alpha_1);
  r.assign_advice(a_[7], 0, canon.alpha_2);
  r.copy_advice(z[84], a_[8], 0);
  r.copy_advice(z[43], a_[5], 1);
  r.copy_advice(z[44], a_[6], 1);
  const Cell prime = r.assign_advice(a_[7], 1, canon.alpha_0_prime);
  // rs[13], the running sum after 13 range-check words, is 0 exactly when alpha_0' < 2^130.
  const auto rs = range_.copy_check(layout, "alpha_0 prime", prime, canon.alpha_0_prime, 13, false);
  r.copy_advice(rs[13], a_[8], 1);
  r.enable_selector(q_fb_canon_, 0);
  return out;
}

EccPoint EccChip::mul_fixed_short(Layout& layout, const Cell& magnitude, const Cell& sign) const {
  zk::Assignment& asg = layout.asg();
  const Limbs m = asg.value(magnitude).to_limbs();
  return mul_fixed_short(layout, magnitude, sign, fixed_base_witness(FixedBaseId::value_commit_v, m),
                         asg.value(sign));
}

EccPoint EccChip::mul_fixed_short(Layout& layout, const Cell& magnitude, const Cell& sign, const FixedBaseWitness& w,
                                  const Fp& sign_value) const {
  // Read before the multiplication so the sign row can land on its row n.
  const std::size_t start = layout.next(Lane::wide);
  const EccPoint p = fixed_base_region(layout, w, &magnitude, "fixed-base multiplication by a short scalar", nullptr);
  const std::size_t n = w.m.size();
  // On row n, a2, a3 hold R and a5, a6 are unused.
  Region r = layout.asg().region("short scalar sign", start + n);
  copy_with_value(r, sign, a_[5], 0, sign_value);
  // The output y is sign * y_R; the x stays the same for either sign.
  const Cell y = r.assign_advice(a_[6], 0, sign_value * w.last.r.y);
  r.enable_selector(q_fb_short_sign_, 0);
  return {p.x, y};
}

// ---------- variable-base multiplication ----------

EccPoint EccChip::mul_variable(Layout& layout, const Cell& alpha, const EccPoint& t) const {
  zk::Assignment& asg = layout.asg();
  // Witness from the cell values of alpha and T.
  return mul_variable(layout, alpha, t, var_base_witness(asg.value(alpha), {asg.value(t.x), asg.value(t.y)}));
}

EccPoint EccChip::mul_variable(Layout& layout, const Cell& alpha, const EccPoint& t, const VarBaseWitness& w) const {
  // Four regions, allocated in order: the 128-row double-and-add loops, the 8 rows of complete
  // rounds and the last bit, one bits row, one overflow row.
  Region inc = layout.region("variable-base incomplete", Lane::wide, 128);
  Region rounds = layout.region("variable-base complete rounds and last bit", Lane::wide, 8);
  Region bits_row = layout.region("variable-base bits", Lane::wide, 1);
  Region over = layout.region("variable-base overflow", Lane::wide, 1);

  // Incomplete part: row r of the hi half handles bit 255 - r, of the lo half bit 130 - r.
  const AffinePoint& tv = w.t;
  // Row 0: T, the tangent slope and y of [2]T; both halves' init gates start here.
  copy_with_value(inc, t.x, a_[0], 0, tv.x);
  copy_with_value(inc, t.y, a_[1], 0, tv.y);
  inc.assign_advice(a_[5], 0, w.lambda_double);
  inc.assign_advice(a_[4], 0, w.y_a254);
  inc.enable_selector(q_vb_double_, 0);
  inc.enable_selector(q_vb_init_hi_, 0);
  inc.enable_selector(q_vb_init_lo_, 0);
  // T is copied into rows 0 and 1; later rows are pinned by the loops' continuity constraints.
  for (std::size_t row = 1; row <= 126; ++row) {
    if (row == 1) {
      copy_with_value(inc, t.x, a_[0], row, tv.x);
      copy_with_value(inc, t.y, a_[1], row, tv.y);
    } else {
      inc.assign_advice(a_[0], row, tv.x);
      inc.assign_advice(a_[1], row, tv.y);
    }
  }
  Cell z255, z254, z130_hi, x129, y129;
  // Hi half: row r carries z_{256-r}, x_A and both lambdas for bit 255 - r, so rows 1..125 cover
  // bits 254..130.
  for (std::size_t row = 1; row <= 125; ++row) {
    const unsigned i = static_cast<unsigned>(255 - row);
    const Cell z = inc.assign_advice(a_[2], row, w.z[i + 1]);
    if (row == 1) z255 = z;
    if (row == 2) z254 = z;
    inc.assign_advice(a_[3], row, w.x_a[i]);
    inc.assign_advice(a_[4], row, w.lambda1[i]);
    inc.assign_advice(a_[5], row, w.lambda2[i]);
    inc.enable_selector(row < 125 ? q_vb_loop_hi_ : q_vb_last_hi_, row);
  }
  // z_255 covers no bits of k; pinning it to 0 anchors the running sum.
  inc.constrain_constant(z255, Fp::zero());
  // Row 126 holds the hi output, z_130 and A after bit 130, read by the hi last step.
  z130_hi = inc.assign_advice(a_[2], 126, w.z[130]);
  x129 = inc.assign_advice(a_[3], 126, w.a_hi_out.x);
  y129 = inc.assign_advice(a_[4], 126, w.a_hi_out.y);
  // y of the hi output becomes the lo half's witnessed y_A in a8 of row 0, checked by its init
  // gate.
  copy_with_value(inc, y129, a_[8], 0, w.a_hi_out.y);
  // Lo half: rows 1..126 cover bits 129..4, starting from the hi output's z_130 and x.
  for (std::size_t row = 1; row <= 126; ++row) {
    const unsigned i = static_cast<unsigned>(130 - row);
    if (row == 1) {
      copy_with_value(inc, z130_hi, a_[6], row, w.z[130]);
      copy_with_value(inc, x129, a_[7], row, w.a_hi_out.x);
    } else {
      inc.assign_advice(a_[6], row, w.z[i + 1]);
      inc.assign_advice(a_[7], row, w.x_a[i]);
    }
    inc.assign_advice(a_[8], row, w.lambda1[i]);
    inc.assign_advice(a_[9], row, w.lambda2[i]);
    inc.enable_selector(row < 126 ? q_vb_loop_lo_ : q_vb_last_lo_, row);
  }
  // Row 127 holds the lo output: z_4 and A after bit 4.
  const Cell z4 = inc.assign_advice(a_[6], 127, w.z[4]);
  const Cell x3 = inc.assign_advice(a_[7], 127, w.a_lo_out.x);
  const Cell y3 = inc.assign_advice(a_[8], 127, w.a_lo_out.y);

  // Bits row.
  copy_with_value(bits_row, t.y, a_[0], 0, w.round_t[0].y);
  // z_4 from the loop is copied in; z_3..z_1 are new cells whose differences give bits 3..1.
  copy_with_value(bits_row, z4, a_[1], 0, w.z[4]);
  std::array<Cell, 3> y_p, z_bits;
  for (unsigned j = 0; j < 3; ++j) {
    z_bits[j] = bits_row.assign_advice(a_[2 + j], 0, w.z[3 - j]);
    y_p[j] = bits_row.assign_advice(a_[5 + j], 0, w.y_p[j]);
  }
  const Cell z1_bits = z_bits[2];
  bits_row.enable_selector(q_vb_bits_, 0);

  // Complete rounds: (A + P) + A with P = (x_T, y_p), two rows each.
  for (std::size_t j = 0; j < 3; ++j) {
    const std::size_t row = 2 * j;
    const CompleteAddWitness& f = w.round_first[j];
    const CompleteAddWitness& s = w.round_second[j];
    copy_with_value(rounds, t.x, a_[0], row, w.round_t[j].x);
    copy_with_value(rounds, y_p[j], a_[1], row, f.p.y);
    Cell ax, ay;
    if (j == 0) {
      // Round 0 takes A from the lo output.
      ax = copy_with_value(rounds, x3, a_[2], row, f.q.x);
      ay = copy_with_value(rounds, y3, a_[3], row, f.q.y);
    } else {
      ax = rounds.assign_advice(a_[2], row, f.q.x);
      ay = rounds.assign_advice(a_[3], row, f.q.y);
    }
    assign_complete_row(layout, rounds, a_, row, f);
    rounds.enable_selector(q_add_, row);
    // A is copied into P of the second row, so both rows use the same A.
    copy_with_value(rounds, ax, a_[0], row + 1, s.p.x);
    copy_with_value(rounds, ay, a_[1], row + 1, s.p.y);
    rounds.assign_advice(a_[2], row + 1, s.q.x);
    rounds.assign_advice(a_[3], row + 1, s.q.y);
    assign_complete_row(layout, rounds, a_, row + 1, s);
    rounds.enable_selector(q_add_, row + 1);
  }
  // Last bit: A + B with B = O or -T.
  rounds.assign_advice(a_[0], 6, w.lsb.p.x);
  rounds.assign_advice(a_[1], 6, w.lsb.p.y);
  rounds.assign_advice(a_[2], 6, w.lsb.q.x);
  rounds.assign_advice(a_[3], 6, w.lsb.q.y);
  assign_complete_row(layout, rounds, a_, 6, w.lsb);
  copy_with_value(rounds, z1_bits, a_[9], 6, w.z[1]);
  rounds.enable_selector(q_add_, 6);
  rounds.enable_selector(q_vb_lsb_, 6);
  copy_with_value(rounds, t.x, a_[0], 7, w.lsb_t.x);
  copy_with_value(rounds, t.y, a_[1], 7, w.lsb_t.y);
  // z_0 is k itself, copied to the overflow row.
  const Cell z0 = rounds.assign_advice(a_[9], 7, w.z[0]);
  const EccPoint out{rounds.assign_advice(a_[2], 7, w.lsb.r.x), rounds.assign_advice(a_[3], 7, w.lsb.r.y)};

  // Overflow check.
  copy_with_value(over, alpha, a_[0], 0, w.alpha);
  copy_with_value(over, z0, a_[1], 0, w.z[0]);
  copy_with_value(over, z130_hi, a_[2], 0, w.z[130]);
  copy_with_value(over, z254, a_[3], 0, w.z[254]);
  const Cell s = over.assign_advice(a_[4], 0, w.s);
  const Cell eta = over.assign_advice(a_[5], 0, w.eta);
  // rs[13], the running sum after 13 range-check words, is 0 exactly when s < 2^130.
  const auto rs = range_.copy_check(layout, "variable-base s", s, w.s, 13, false);
  copy_with_value(over, rs[13], a_[6], 0, layout.asg().value(rs[13]));
  over.enable_selector(q_vb_overflow_, 0);
  // eta matters only while k_254 = 0 and s >= 2^130.
  if (bit(w.k, 254) || layout.asg().value(rs[13]).is_zero()) layout.mark_free(eta);
  return out;
}

}  // namespace zuv::orchard::circuit
