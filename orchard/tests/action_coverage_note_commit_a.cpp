// NoteCommit's gates over x(g_d), x(pk_d) and v (the b, d, e, x(g_d),
// x(pk_d) and value gates): dishonest witnesses that each break one of their
// polynomials alone, every one a commitment that claims other inputs than the
// message it hashes, or a non-canonical encoding of an input.
#include <cstdint>
#include <optional>
#include <vector>

#include "orchard/tests/action_coverage.hpp"

namespace zuv::orchard::circuit {
namespace {

using testing::GadgetWitness;
using testing::Trial;

Fp fp(const Limbs& v) { return Fp::from_limbs_reduced(v); }
Fp fp(std::int64_t v) { return v < 0 ? -Fp::from_u64(static_cast<std::uint64_t>(-v)) : Fp::from_u64(v); }

// The point of the curve y^2 = x^3 + 5 at x whose y has the given low bit,
// if x has one.
std::optional<AffinePoint> point_at(const Fp& x, bool odd) {
  const auto y = (x.square() * x + Fp::from_u64(5)).sqrt_vartime();
  if (!y) return std::nullopt;
  return AffinePoint{x, y->is_odd() == odd ? *y : -*y};
}

// The first point at x = start + i (i = 0, 1, ...).
AffinePoint point_from(const Fp& start, std::int64_t step = 1) {
  for (std::int64_t i = 0;; ++i)
    if (auto p = point_at(start + fp(i * step), false)) return *p;
}

const Fp kRho = Fp::from_u64(11), kPsi = Fp::from_u64(13);
const Fq kRcm = Fq::from_u64(17);
constexpr std::uint64_t kValue = 0x0123456789abcdefULL;  // d_2 = 0xef, e_0 = 0

AffinePoint honest_g_d() { return AffinePoint::of(PallasPoint::generator().mul(Fq::from_u64(0x6d))); }
AffinePoint honest_pk_d() { return AffinePoint::of(PallasPoint::generator().mul(Fq::from_u64(0x9c))); }

// Lays the chip out over input cells that hold what the witness's rows copy
// (w.in reduced mod p), so no copy into the decomposition rows fails: the
// statement is "these cells commit to the hash's result".
void commit(Trial& run, const NoteCommitWitness& w) {
  testing::chips().note_commit[0].commit(run.layout(), run.input_point({fp(w.in.gd_x), fp(w.in.gd_y)}),
                                         run.input_point({fp(w.in.pkd_x), fp(w.in.pkd_y)}), run.input(fp(w.in.v)),
                                         run.input(fp(w.in.rho)), run.input(fp(w.in.psi)), w);
}

std::vector<GadgetWitness> note_commit_a_witnesses() {
  std::vector<GadgetWitness> out;

  // An input cell that is not what the hashed pieces spell: the message is
  // that of the honest g_d, pk_d and v, the cells claim (w x(g_d), y(g_d)) or
  // (w x(pk_d), y(pk_d)) (other points of the curve with the same y, so the
  // y checks hold) or the value v + 1. Every sub-piece, bound and range check
  // is the honest one; only the decomposition polynomial that reads the
  // input cell relates the claim to the hash.
  struct OtherInput {
    const char* why;
    void (*claim)(NoteCommitInputs&);
  };
  const OtherInput others[] = {
      {"NoteCommit over g_d claiming (w x, y) of it",
       [](NoteCommitInputs& in) { in.gd_x = (testing::omega() * fp(in.gd_x)).to_limbs(); }},
      {"NoteCommit over pk_d claiming (w x, y) of it",
       [](NoteCommitInputs& in) { in.pkd_x = (testing::omega() * fp(in.pkd_x)).to_limbs(); }},
      {"NoteCommit over v claiming v + 1", [](NoteCommitInputs& in) { in.v = (fp(in.v) + Fp::one()).to_limbs(); }},
  };
  for (const OtherInput& k : others)
    out.push_back({k.why, [k](Trial& run) {
                     const NoteCommitInputs in =
                         NoteCommitInputs::of(honest_g_d(), honest_pk_d(), kValue, kRho, kPsi, kRcm);
                     NoteCommitWitness w = note_commit_witness(in);
                     k.claim(w.in);
                     commit(run, w);
                   }});

  // x(g_d) or x(pk_d) hashed as the 255-bit integer x + p, everything else
  // the honest witness of that integer:
  //  - x(g_d) = i small: a = t_p + i lies in [t_p, 2^130), b_0 = 0, so the
  //    middle bits and the 2^130 bound hold; a + 2^130 - t_p >= 2^130 leaves
  //    its 13-word running sum nonzero, which only the t_p bound reads.
  //  - x(pk_d) = i small: b_3 + 2^4 c = t_p + i, the same for the 140-bit
  //    prime's 14 words.
  //  - the same with the prime written as 5: its range check (over 5) ends in
  //    0, so the t_p bound holds and only the prime polynomial sees it.
  //  - x(pk_d) = p - 2 t_p - 1 - i: x + p = 2^255 - 1 - i, b_3 + 2^4 c =
  //    2^254 - 1 - i, and b_3 + 2^4 c + 2^140 - t_p wraps past p to
  //    2^140 - 2 t_p - 1 - i, below 2^140: the t_p bound holds, and only the
  //    bound on c's 13th running sum (c >= 2^130) refuses the encoding.
  struct PlusP {
    const char* why;
    bool pk_d, near_top, prime_of_5;
  };
  const PlusP encodings[] = {
      {"NoteCommit's x(g_d) hashed as x + p with a in [t_p, 2^130)", false, false, false},
      {"NoteCommit's x(pk_d) hashed as x + p with b_3 c in [t_p, 2^130)", true, false, false},
      {"NoteCommit's x(pk_d) hashed as x + p with a b_3 c prime of 5", true, false, true},
      {"NoteCommit's x(pk_d) hashed as x + p = 2^255 - 1 - i, its b_3 c prime wrapping below 2^140", true, true,
       false},
  };
  for (const PlusP& k : encodings)
    out.push_back({k.why, [k](Trial& run) {
                     const AffinePoint p = k.near_top ? point_from(-(t_p() * Fp::from_u64(2) + Fp::one()), -1)
                                                      : point_from(Fp::one());
                     const AffinePoint g_d = k.pk_d ? honest_g_d() : p, pk_d = k.pk_d ? p : honest_pk_d();
                     NoteCommitInputs in = NoteCommitInputs::of(g_d, pk_d, kValue, kRho, kPsi, kRcm);
                     (k.pk_d ? in.pkd_x : in.gd_x) = plus_p(p.x);
                     NoteCommitWitness w = note_commit_witness(in);
                     // The witness is that of the integer x + p: its top bit is set.
                     ASSERT_EQ(k.pk_d ? w.d0 : w.b1, Fp::one());
                     if (k.prime_of_5) w.b3c_prime = Fp::from_u64(5);
                     commit(run, w);
                   }});

  // A sub-piece moved while the hashed piece it lies in stays: the cells of
  // g_d, pk_d and v are what the decomposition rows now spell (each point
  // taken on the curve, with the y bit the rows hold), the primes and the y
  // checks recomputed from those rows. The hashed message has g_d's x small
  // (b_0 = b_1 = 0, a below t_p), pk_d's x small (b_3 = 1, d_0 = 0, b_3 c
  // below t_p) and v = kValue, with the y bits each case sets.
  //  - b_0 + 1, d_2 + 1, e_0 + 1 (each still in its short range): the cells
  //    claim x(g_d) + 2^250, v + 1, v + 2^58; only the gate of the piece
  //    (b, d, e) ties the sub-piece to what was hashed.
  //  - b_1 = 2 with y~(g_d) from 1 to 0 (2^4 2 = 2^5): the same piece b; the
  //    cells claim x = a + 2^255 with an even y. b_1 = 2 turns on the top-bit
  //    bounds, which hold (b_0 = 0, a below t_p).
  //  - b_2 = 2 with b_3 one less (2^5 2 = 2^6): the cells claim x(pk_d) - 1;
  //    y(g_d) is even and its check reads 2 + 2 (k_0 - 1) for 2 k_0.
  //  - d_0 = 2 with y~(pk_d) from 1 to 0, and d_1 = 2 with d_2 one less: as
  //    for b_1 and b_2, claiming x(pk_d) + 2^255 or v - 1.
  // Each time only that piece's boolean polynomial is left to refuse the
  // non-bit.
  struct Move {
    Fp NoteCommitWitness::*sub_piece;
    std::int64_t by;
  };
  struct Moved {
    const char* why;
    bool gd_odd, pkd_odd;
    std::vector<Move> moves;
  };
  using W = NoteCommitWitness;
  const Moved moved[] = {
      {"NoteCommit's b_0 one more, claiming x(g_d) + 2^250", false, false, {{&W::b0, 1}}},
      {"NoteCommit's d_2 one more, claiming v + 1", false, false, {{&W::d2, 1}}},
      {"NoteCommit's e_0 one more, claiming v + 2^58", false, false, {{&W::e0, 1}}},
      {"NoteCommit's b_1 of 2 with y~(g_d) 0 for 1", true, false, {{&W::b1, 2}, {&W::b2, -1}}},
      {"NoteCommit's y~(g_d) of 2 with b_3 one less", false, false, {{&W::b2, 2}, {&W::b3, -1}}},
      {"NoteCommit's d_0 of 2 with y~(pk_d) 0 for 1", false, true, {{&W::d0, 2}, {&W::d1, -1}}},
      {"NoteCommit's y~(pk_d) of 2 with d_2 one less", false, false, {{&W::d1, 2}, {&W::d2, -1}}},
  };
  for (const Moved& k : moved)
    out.push_back({k.why, [k](Trial& run) {
                     for (std::uint64_t i = 0; i < 256; ++i) {
                       NoteCommitInputs hashed{};
                       hashed.gd_x = from_u64(0x20 + i);
                       hashed.pkd_x = from_u64(0x301 + 16 * i);
                       hashed.gd_sign = k.gd_odd;
                       hashed.pkd_sign = k.pkd_odd;
                       hashed.v = from_u64(kValue);
                       hashed.rho = kRho.to_limbs();
                       hashed.psi = kPsi.to_limbs();
                       hashed.rcm = kRcm.to_limbs();
                       NoteCommitWitness w = note_commit_witness(hashed);
                       for (const Move& m : k.moves) w.*m.sub_piece += fp(m.by);
                       // What the rows spell now, and the y bit each row holds (2: an
                       // even y read as 2 + 2 (k_0 - 1) + ...).
                       const Fp a = w.hash.pieces[0].value, c = w.hash.pieces[2].value;
                       const Fp gd_x = a + w.b0 * pow2(250) + w.b1 * pow2(254);
                       const Fp pkd_x = w.b3 + c * pow2(4) + w.d0 * pow2(254);
                       const Fp v = w.d2 + w.d3 * pow2(8) + w.e0 * pow2(58);
                       const auto g_d = point_at(gd_x, w.b2 == Fp::one());
                       const auto pk_d = point_at(pkd_x, w.d1 == Fp::one());
                       if (!g_d || !pk_d) continue;
                       NoteCommitInputs claim = NoteCommitInputs::of(*g_d, *pk_d, 0, kRho, kPsi, kRcm);
                       claim.v = v.to_limbs();
                       const NoteCommitWitness claimed = note_commit_witness(claim);
                       w.in = claim;
                       w.y_gd = claimed.y_gd;
                       w.y_pkd = claimed.y_pkd;
                       bool fits = true;
                       for (auto [lsb, y] : {std::pair{w.b2, &w.y_gd}, std::pair{w.d1, &w.y_pkd}})
                         if (lsb == Fp::from_u64(2)) {
                           fits = fits && !y->k0.is_zero();
                           y->lsb = lsb;
                           y->k0 -= Fp::one();
                         }
                       if (!fits) continue;
                       w.a_prime = a + pow2(130) - t_p();
                       w.b3c_prime = w.b3 + c * pow2(4) + pow2(140) - t_p();
                       commit(run, w);
                       return;
                     }
                     FAIL() << "no claimed points on the curve in 256 tries";
                   }});
  return out;
}

const testing::AddGadgetWitnesses added(note_commit_a_witnesses);

}  // namespace
}  // namespace zuv::orchard::circuit
