#pragma once
// Elliptic-curve arithmetic on Pallas inside the circuit, on advice columns
// a0-a9 (the wide lane), with range checks on a10.
//
// Points are two cells; the identity is (0, 0), which is on no curve point
// since 5 is not a square and -5 not a cube in Fp.
//
// Regions (rows on the wide lane):
//   witnessed point             1   a0 x, a1 y; y^2 = x^3 + 5 (or also (0, 0))
//   incomplete addition         2   row 0: P a0 a1, Q a2 a3; row 1: R a2 a3
//   complete addition           2   row 0: P a0 a1, Q a2 a3, lambda a4, alpha a5,
//                                   beta a6, gamma a7, delta a8; row 1: R a2 a3
//   fixed-base, full width     86   85 three-bit windows of a 255-bit scalar
//   fixed-base, base field     86   the same windows as a strict running sum of a
//                                   field element, with alpha < p (13 range words)
//   fixed-base, short signed   23   22 windows of a 64-bit magnitude, then the sign
//   variable-base             138   [alpha]T for a base-field alpha (14 range words)
//
// Fixed-base layout (W windows; full width W = 85):
//   rows 0..W-2   a0 x(M_w), a1 y(M_w), a2 a3 the running point (from row 1),
//                 a4 u_w, a9 the running sum z_w of the windows (k_w = z_w - 8 z_{w+1})
//   row W-1       the last window point in a0 a1 and the running point in a2 a3
//                 form a complete addition (a4..a8); a9 z_{W-1}
//   row W         a2 a3 the result, a4 u of the last window, a9 z_W = 0
// Window w < W-1 stands for [(k+2) 8^w]B and the last for
// [k 8^(W-1) - sum 2^(3j+1)]B (fixed_base_tables.hpp); u^2 = y + z_w with the
// window's z fixes the sign of y; x is the window's degree-7 polynomial at k.
// Rows 1..W-2 add the window point to the running point with the incomplete
// addition gate, which pins the sum only when the two x differ. They always
// do, whatever the prover writes: each window point is a table point, the
// running point before window w is [c]B with 0 < c <= 9 (8^w - 1) / 7 < 2 8^w
// <= (k_w + 2) 8^w, and all these multipliers stay below q / 2, so the running
// point is never +- the window point. The last window uses complete addition.
//
// Variable-base layout, [alpha]T = [2^254 + k]T with k = alpha + t_q in 255 bits
// k_254..k_0 (the bits are a running sum z_j = sum_{i>=j} k_i 2^(i-j)):
//   incomplete, rows 0..127: a0 x_T, a1 y_T; hi half (bits 254..130) in
//     a2 z, a3 x_A, a4 lambda1, a5 lambda2; lo half (bits 129..4) in a6..a9.
//     The row for bit i holds z_{i+1}; row 0 doubles T into the first
//     accumulator and holds the witnessed y of each half's first point.
//   complete rounds (bits 3, 2, 1) and the last bit, 8 rows of complete
//     additions: (A + (+-T)) + A three times, then A + (k_0 ? O : -T).
//   bits row: z_4..z_1 and the three y of +-T.
//   overflow row: z_0 = alpha + t_q (mod p) and k in [t_q, p + t_q).
// The base T is copy-constrained into every part that uses it: the first two
// incomplete rows (a gate carries it down the rest), each complete round, the
// bits row and the last-bit row. Each of those copies is load-bearing: row 0
// and row 1 are separate (row 0 doubles T, the loop reads T from row 1 on), and
// without the row-1 copy a prover picks the loop's base so that the result is
// any point it likes (ZIP 257); the tests name each copy.
//
// The incomplete rows use incomplete additions whose slopes are free when the
// two x coordinates meet; they never meet. T is a witnessed curve point, so
// of order q. The accumulator is [c]T with c = 2 before bit 254 and
// c -> 2c +- 1 per bit (bits boolean by the gate), so after n steps
// 2^n < c < 3 2^n: every accumulator of the 251 incomplete steps has
// 1 < c < 3 2^251 < q / 2. A step adds +-T (x meets only if c = +-1 mod q)
// and then A again (only if c +- 1 = +-c mod q, that is 2c +- 1 = 0 mod q):
// neither happens for 1 < c < q / 2. This rests on one base throughout, hence
// on the copies above. The complete rounds and the last bit use complete
// addition. The same multiplier bound keeps k = alpha + t_q in [t_q, p + t_q)
// honest: the overflow row refuses the wrapped k = alpha + t_q - p.
//
// Inputs are the cells in each function's signature (points, the base-field
// scalar, the magnitude and sign); full-width scalars are trapdoors and enter
// as windows only. Cells left free (reported through Layout::mark_free):
// in a complete addition alpha when x_P = x_Q, beta when x_P = 0, gamma when
// x_Q = 0, delta when y_P + y_Q = 0 and lambda when P = Q = O; in the
// variable-base overflow row eta when k_254 = 1 or s < 2^130.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "orchard/circuit_layout.hpp"
#include "orchard/circuit_range.hpp"
#include "pasta/pallas.hpp"
#include "zk/constraint_system.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Limbs;
using pasta::PallasPoint;

// Rows each region takes (the rows test measures them).
inline constexpr std::size_t kPointRows = 1;
inline constexpr std::size_t kAddRows = 2;
inline constexpr std::size_t kFixedBaseRows = 86;       // full width and base field
inline constexpr std::size_t kFixedBaseShortRows = 23;
inline constexpr std::size_t kBaseFieldRangeRows = 14;  // alpha_0 prime, on the range lane
inline constexpr std::size_t kVarBaseRows = 138;
inline constexpr std::size_t kVarBaseRangeRows = 14;    // s, on the range lane

// An affine point with the identity as (0, 0).
struct AffinePoint {
  Fp x, y;
  static AffinePoint of(const PallasPoint& p);
  PallasPoint to_point() const;
  bool is_identity() const { return x.is_zero() && y.is_zero(); }
  bool operator==(const AffinePoint&) const = default;
};

enum class FixedBaseId { nullifier_k, spend_auth_g, note_commit_r, value_commit_r, commit_ivk_r, value_commit_v };

// A fixed base with its window points and table data as field elements,
// built once per process.
struct FixedBaseTable {
  PallasPoint base;
  std::size_t windows = 0;
  std::vector<std::array<Fp, 8>> coeffs;
  std::vector<Fp> z;
  std::vector<std::array<AffinePoint, 8>> points;  // M[w][k]
};
const FixedBaseTable& fixed_base_table(FixedBaseId id);

// ---- witnesses ----

struct CompleteAddWitness {
  AffinePoint p, q;
  Fp lambda, alpha, beta, gamma, delta;
  AffinePoint r;
};
CompleteAddWitness complete_add_witness(const AffinePoint& p, const AffinePoint& q);

// Fixed-base multiplication: the windows and everything derived from them.
struct FixedBaseWitness {
  FixedBaseId base{};
  std::vector<std::uint8_t> k;      // windows
  std::vector<Fp> z;                // a9: the running sum z_0..z_W, k_w = z_w - 8 z_{w+1}
  std::vector<AffinePoint> m;       // the window points
  std::vector<Fp> u;
  std::vector<AffinePoint> acc;     // acc[w]: the running point added at row w (w = 1..W-1)
  CompleteAddWitness last;          // acc[W-1] + m[W-1]
};
// Windows of an integer below 2^255 (full width: may exceed q; z_0 is it
// modulo p) or below 2^64 (short).
FixedBaseWitness fixed_base_witness(FixedBaseId base, const Limbs& scalar);
FixedBaseWitness fixed_base_short_witness(std::uint64_t magnitude);

// alpha < p for a base-field scalar: alpha = alpha_0 (252 bits) + 2^252 (alpha_1 + 4 alpha_2).
struct BaseFieldCanonWitness {
  Fp alpha_1, alpha_2, alpha_0_prime;
};
BaseFieldCanonWitness base_field_canon_witness(const Limbs& scalar);

struct VarBaseWitness {
  AffinePoint t;                    // the base every stage uses (tests splice stages of other bases)
  Fp alpha;
  Limbs k{};                        // alpha + t_q
  std::vector<Fp> z;                // z_0..z_255
  // incomplete: index by bit i (254..4)
  Fp lambda_double, y_a254;
  std::array<Fp, 255> x_a{}, lambda1{}, lambda2{};  // for bits i = 4..254: A_i and its two lambdas
  AffinePoint a_hi_out, a_lo_out;   // A_129, A_3
  // complete rounds for bits 3, 2, 1 (index 0 = bit 3), two additions each
  std::array<AffinePoint, 3> round_t{};  // the base each round uses
  std::array<Fp, 3> y_p{};
  std::array<CompleteAddWitness, 3> round_first{}, round_second{};
  // the last bit
  AffinePoint lsb_t;
  CompleteAddWitness lsb;
  // overflow check
  Fp s, eta;
};
// Honest witness (k = alpha + t_q); the stages can be recomputed with another base below.
VarBaseWitness var_base_witness(const Fp& alpha, const AffinePoint& t);
// The witness whose bits encode `k` (below 2^255), for tests of other encodings.
VarBaseWitness var_base_witness(const Fp& alpha, const AffinePoint& t, const Limbs& k);
// Recomputes the incomplete part / the complete rounds / the last bit with
// base `t`, each from the previous stage's output as it stands, so a test
// can build a witness whose stages use different bases.
void var_base_incomplete(VarBaseWitness& w, const AffinePoint& t);
void var_base_rounds(VarBaseWitness& w, const AffinePoint& t);
void var_base_last_bit(VarBaseWitness& w, const AffinePoint& t);

// ---- the chip ----

class EccChip {
 public:
  static EccChip configure(zk::ConstraintSystem& cs, const std::array<AdviceColumn, 10>& a,
                           const std::array<FixedColumn, 8>& lagrange, FixedColumn fixed_z,
                           const RangeCheckChip& range);

  // A point on the curve, never the identity.
  EccPoint witness_point(Layout& layout, const AffinePoint& p) const;
  // A point on the curve or (0, 0).
  EccPoint witness_point_or_identity(Layout& layout, const AffinePoint& p) const;

  // P + Q for curve points with x_P != x_Q, which the caller must show can
  // never meet: the gate pins R only then. For x_P = x_Q it refuses P = -Q
  // but accepts ANY cells as R when P = Q (the slope is free), and for an
  // identity input it accepts a point that is not P + Q. The action circuit
  // does not call it; the fixed-base windows use its gate (see above).
  EccPoint add_incomplete(Layout& layout, const EccPoint& p, const EccPoint& q) const;
  EccPoint add_incomplete(Layout& layout, const EccPoint& p, const EccPoint& q, const AffinePoint& pv,
                          const AffinePoint& qv) const;
  // P + Q for any points.
  EccPoint add(Layout& layout, const EccPoint& p, const EccPoint& q) const;
  EccPoint add(Layout& layout, const EccPoint& p, const EccPoint& q, const CompleteAddWitness& w) const;

  // [scalar]B for a 255-bit scalar given as windows only (trapdoors: no input cell).
  EccPoint mul_fixed_full(Layout& layout, FixedBaseId base, const Limbs& scalar) const;
  EccPoint mul_fixed_full(Layout& layout, const FixedBaseWitness& w) const;
  // [alpha]B for the field element in `alpha`, decomposed canonically.
  EccPoint mul_fixed_base_field(Layout& layout, FixedBaseId base, const Cell& alpha) const;
  EccPoint mul_fixed_base_field(Layout& layout, const Cell& alpha, const FixedBaseWitness& w,
                                const BaseFieldCanonWitness& canon) const;
  // [sign * magnitude]V for a magnitude below 2^64 and a sign of +-1.
  EccPoint mul_fixed_short(Layout& layout, const Cell& magnitude, const Cell& sign) const;
  EccPoint mul_fixed_short(Layout& layout, const Cell& magnitude, const Cell& sign, const FixedBaseWitness& w,
                           const Fp& sign_value) const;
  // [alpha]T for the field element in `alpha` and a non-identity T.
  EccPoint mul_variable(Layout& layout, const Cell& alpha, const EccPoint& t) const;
  EccPoint mul_variable(Layout& layout, const Cell& alpha, const EccPoint& t, const VarBaseWitness& w) const;

 private:
  EccPoint fixed_base_region(Layout& layout, const FixedBaseWitness& w, const Cell* z0, const char* name,
                             std::vector<Cell>* window_cells_out) const;

  std::array<AdviceColumn, 10> a_;
  std::array<FixedColumn, 8> lagrange_;
  FixedColumn fixed_z_;
  RangeCheckChip range_;
  Selector q_point_, q_point_or_identity_, q_add_incomplete_, q_add_;
  Selector q_fb_window_, q_fb_last_, q_fb_short_top_, q_fb_short_sign_, q_fb_canon_;
  Selector q_vb_double_, q_vb_init_hi_, q_vb_init_lo_, q_vb_loop_hi_, q_vb_loop_lo_, q_vb_last_hi_,
      q_vb_last_lo_, q_vb_bits_, q_vb_lsb_, q_vb_overflow_;
};

}  // namespace zuv::orchard::circuit
