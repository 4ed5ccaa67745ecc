#pragma once
// NoteCommit and CommitIvk in the circuit: the message cut into Sinsemilla
// pieces, gates that tie the pieces to the field elements and points they
// encode, and canonicity checks, so that each input has exactly one encoding
// in the message.
//
// A field element x < p has 255 bits; when its top bit is set, x >= 2^254 and
// the low 254 bits must be below t_p (p = 2^254 + t_p, t_p < 2^126). That is
// checked as: the bits in 126..253 that a piece boundary exposes are zero, the
// low part is below 2^130 (a running sum from the Sinsemilla hash is 0), and
// the low part + 2^130 - t_p is below 2^130 (13 words on the range lane); or
// with 140 bits and 14 words where the low part starts 4 bits into a piece.
//
// NoteCommit over repr(g_d) || repr(pk_d) || v (64 bits) || rho || psi,
// 109 words in pieces of 250, 10, 250, 60, 10, 250, 250 and 10 bits:
//   a = x(g_d)[0..250)
//   b = x(g_d)[250..254) b_0 | x(g_d)[254] b_1 | y~(g_d) b_2 | x(pk_d)[0..4) b_3
//   c = x(pk_d)[4..254)
//   d = x(pk_d)[254] d_0 | y~(pk_d) d_1 | v[0..8) d_2 | v[8..58) d_3
//   e = v[58..64) e_0 | rho[0..4) e_1
//   f = rho[4..254)
//   g = rho[254] g_0 | psi[0..9) g_1 | psi[9..249) g_2
//   h = psi[249..254) h_0 | psi[254] h_1 (and 4 zero bits)
// The y~ bits are bound to y by a canonical decomposition of each y:
//   y = y~ + 2 k_0 + 2^10 k_1 + 2^250 k_2 + 2^254 k_3, j = y~ + 2 k_0 + 2^10 k_1
//   (25 strict words, so k_1 is j's first running sum).
// Gate rows on the chip's lane (21): b 2, d 2, e 1, g 2, h 1, x(g_d) 2,
// x(pk_d) 2, v 1, rho 2, psi 2, y(g_d) 2, y(pk_d) 2. With the hash (110 rows)
// 131 rows; the randomness term ([rcm]R, 86 rows) and the complete addition
// (2 rows) sit on the wide lane.
//
// CommitIvk over ak || nk (255 bits each), 51 words in pieces
//   a = ak[0..250), b = ak[250..254) b_0 | ak[254] b_1 | nk[0..5) b_2,
//   c = nk[5..245), d = nk[245..254) d_0 | nk[254] d_1;
// its gate takes two rows of the wide lane (a0-a9), the hash 52 rows of the
// chip's lane: 54 rows.
//
// Inputs: the cells of g_d, pk_d, v, rho and psi (NoteCommit) and of ak and nk
// (CommitIvk); rcm and rivk are trapdoors and enter as windows only. Free
// cells are those of the Sinsemilla hash and the complete addition.
#include <array>
#include <string>

#include "orchard/circuit_ecc.hpp"
#include "orchard/circuit_layout.hpp"
#include "orchard/circuit_range.hpp"
#include "orchard/circuit_sinsemilla.hpp"
#include "zk/constraint_system.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Fq;
using pasta::Limbs;

// Rows beside the fixed-base multiplication and the complete addition of the
// randomness term (kFixedBaseRows + kAddRows on the wide lane).
inline constexpr std::size_t kNoteCommitLaneRows = 131;
inline constexpr std::size_t kNoteCommitRangeRows = 160;
inline constexpr std::size_t kCommitIvkLaneRows = 52;
inline constexpr std::size_t kCommitIvkWideRows = 2;
inline constexpr std::size_t kCommitIvkRangeRows = 35;

// Every input as an integer below 2^255: the cells hold it modulo p, the
// message its bits. An honest witness uses the canonical integers; a test
// may use another encoding (x + p) to see the canonicity checks refuse it.
struct NoteCommitInputs {
  Limbs gd_x{}, gd_y{}, pkd_x{}, pkd_y{}, v{}, rho{}, psi{}, rcm{};
  // The y~ bits of repr(g_d) and repr(pk_d): the low bit of each y.
  bool gd_sign = false, pkd_sign = false;
  static NoteCommitInputs of(const AffinePoint& g_d, const AffinePoint& pk_d, std::uint64_t v, const Fp& rho,
                             const Fp& psi, const Fq& rcm);
};

struct YCheckWitness {
  Fp lsb, k0, k2, k3, j, j_prime;
};

struct NoteCommitWitness {
  NoteCommitInputs in;
  Fp b0, b1, b2, b3, d0, d1, d2, d3, e0, e1, g0, g1, g2, h0, h1;
  Fp a_prime, b3c_prime, e1f_prime, g1g2_prime;
  YCheckWitness y_gd, y_pkd;
  SinsemillaWitness hash;
  FixedBaseWitness blind;
  CompleteAddWitness sum;
};
NoteCommitWitness note_commit_witness(const NoteCommitInputs& in);

class NoteCommitChip {
 public:
  static NoteCommitChip configure(zk::ConstraintSystem& cs, const SinsemillaChip& sinsemilla,
                                  const RangeCheckChip& range, const EccChip& ecc, const std::string& tag);
  // cm = NoteCommit_rcm(repr g_d, repr pk_d, v, rho, psi) as a point.
  EccPoint commit(Layout& layout, const EccPoint& g_d, const EccPoint& pk_d, const Cell& v, const Cell& rho,
                  const Cell& psi, const Fq& rcm) const;
  EccPoint commit(Layout& layout, const EccPoint& g_d, const EccPoint& pk_d, const Cell& v, const Cell& rho,
                  const Cell& psi, const NoteCommitWitness& w) const;

 private:
  void y_check(Layout& layout, Region& r, std::size_t row, const Cell& y, const Fp& y_value, const Cell& lsb,
               const YCheckWitness& w, const char* name) const;

  SinsemillaChip sinsemilla_;
  RangeCheckChip range_;
  EccChip ecc_;
  Selector q_b_, q_d_, q_e_, q_g_, q_h_, q_gd_x_, q_pkd_x_, q_value_, q_rho_, q_psi_, q_y_;
};

struct CommitIvkInputs {
  Limbs ak{}, nk{}, rivk{};
  static CommitIvkInputs of(const Fp& ak, const Fp& nk, const Fq& rivk);
};

struct CommitIvkWitness {
  CommitIvkInputs in;
  Fp b0, b1, b2, d0, d1, a_prime, b2c_prime;
  SinsemillaWitness hash;
  FixedBaseWitness blind;
  CompleteAddWitness sum;
};
CommitIvkWitness commit_ivk_witness(const CommitIvkInputs& in);

class CommitIvkChip {
 public:
  static CommitIvkChip configure(zk::ConstraintSystem& cs, const std::array<AdviceColumn, 10>& a,
                                 const SinsemillaChip& sinsemilla, const RangeCheckChip& range, const EccChip& ecc);
  // ivk = x(CommitIvk_rivk(ak, nk)) as a cell (a base-field element).
  Cell commit(Layout& layout, const Cell& ak, const Cell& nk, const Fq& rivk) const;
  Cell commit(Layout& layout, const Cell& ak, const Cell& nk, const CommitIvkWitness& w) const;

 private:
  std::array<AdviceColumn, 10> a_;
  SinsemillaChip sinsemilla_;
  RangeCheckChip range_;
  EccChip ecc_;
  Selector q_;
};

}  // namespace zuv::orchard::circuit
