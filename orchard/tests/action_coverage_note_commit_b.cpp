// Dishonest NoteCommit witnesses for the gates that bind the y~ bits to y
// (the y check), rho and psi to their pieces (with their canonicity bounds),
// and the sub-pieces of the message pieces g and h: each breaks one
// polynomial of those gates and nothing else.
#include <functional>
#include <string>
#include <vector>

#include "orchard/tests/action_coverage.hpp"

namespace zuv::orchard::circuit {
namespace {

using testing::GadgetWitness;

// (2p + 1) / 9: p = 4 mod 9, so a^((2p + 1) / 9) is a cube root of a whenever
// a is a cube.
constexpr Limbs kCubeRootExp = {0x775f6034aaaaaaabULL, 0x4081775473d8375bULL, 0xe38e38e38e38e38eULL,
                                0x0e38e38e38e38e38ULL};

// The first point (x, y) of the curve y^2 = x^3 + 5 with y = from, from + 1,
// ...: the y checks below need a y in a narrow interval.
AffinePoint point_with_y_from(const Fp& from) {
  Fp y = from;
  for (int i = 0; i < 1000; ++i, y += Fp::one()) {
    const Fp a = y.square() - Fp::from_u64(5);
    const Fp x = a.pow(kCubeRootExp);
    if (x.square() * x == a) return {x, y};
  }
  ADD_FAILURE() << "no point with y near the one asked for";
  return AffinePoint::of(PallasPoint::generator());
}

struct Note {
  AffinePoint g_d = AffinePoint::of(PallasPoint::generator().mul(Fq::from_u64(0x6d)));
  AffinePoint pk_d = AffinePoint::of(PallasPoint::generator());
  std::uint64_t v = 3;
  Fp rho = Fp::from_u64(11), psi = Fp::from_u64(13);

  NoteCommitInputs inputs() const { return NoteCommitInputs::of(g_d, pk_d, v, rho, psi, Fq::from_u64(17)); }
  // Lays the chip out with `w`; the rho and psi cells hold what the
  // decomposition rows claim (w.in), so the copies into them hold.
  void commit(testing::Trial& run, const NoteCommitWitness& w) const {
    testing::chips().note_commit[0].commit(run.layout(), run.input_point(g_d), run.input_point(pk_d),
                                           run.input(Fp::from_u64(v)), run.input(Fp::from_limbs_reduced(w.in.rho)),
                                           run.input(Fp::from_limbs_reduced(w.in.psi)), w);
  }
};

// Rehashes the message with piece `p` set to `value`.
void set_piece(SinsemillaWitness& h, std::size_t p, const Fp& value) {
  std::vector<MessagePiece> pieces = h.pieces;
  pieces[p].value = value;
  h = sinsemilla_witness(h.q.to_point(), pieces);
}

std::vector<GadgetWitness> note_commit_b_witnesses() {
  std::vector<GadgetWitness> out;
  const Fp two = Fp::from_u64(2);

  // The y check of one point. Each case names what the prover hashes for y~
  // and how it spells y:
  //  - "j": y~ of g_d flipped (the message encodes (x, -y)), j left as y's
  //    own low 250 bits: y = j + 2^250 k_2 + 2^254 k_3 still holds; only the
  //    polynomial tying j to y~, k_0 and k_1 sees the flipped bit.
  //  - "k_3 boolean": y = 2^254 - t_p + j with j < t_p (a y whose low bit is
  //    not j's, t_p being odd) spelt as j + 2 * 2^254 (2^255 = -2 t_p mod p)
  //    with k_2 = 0: every bound k_3 turns on holds (j < t_p), y~ is j's low
  //    bit, the opposite of y's.
  //  - "top bit clears k_2": y = 2^250 - t_p + j (j < t_p) spelt as y + p =
  //    2^254 + 2^250 + j, whose low bit is the opposite of y's: k_2 = 1, and
  //    j passes both bounds.
  //  - "top bit bounds j below t_p": a small y spelt as y + p = 2^254 +
  //    (t_p + y), so j = t_p + y is below 2^130 but not below t_p.
  //  - "j prime": the same, with j' written as 5 (its range check from 5)
  //    instead of j + 2^130 - t_p.
  {
    struct YCase {
      const char* what;
      bool pk_d;
      std::function<Fp()> y_from;  // where to look for the point's y
      bool plus_p;                 // y hashed as y + p
      std::function<void(YCheckWitness&, const YCheckWitness& honest)> change;
      // The row's k_1 written as (j - y~ - 2 k_0) / 2^10, so that the j
      // polynomial holds with the flipped y~: k_1 is then no longer z_1 of
      // j's range check (a field element, not a 240-bit number), and only
      // the copy of z_1 into the row refuses it.
      bool k1_follows = false;
    };
    auto keep_j = [](YCheckWitness& w, const YCheckWitness& honest) {
      w.j = honest.j;
      w.j_prime = honest.j_prime;
    };
    auto k3_of_two = [two](YCheckWitness& w, const YCheckWitness& honest) {
      // j = y - 2^255 = y - (2^254 - t_p) mod p, below t_p; its low bit is
      // the flipped y~ already in w.
      const Fp j = honest.j + pow2(250) * honest.k2 + pow2(254) * honest.k3 - (pow2(254) - t_p());
      const Limbs jl = j.to_limbs();
      w.k0 = bits_fp(jl, 1, 9);
      w.k2 = Fp::zero();
      w.k3 = two;
      w.j = j;
      w.j_prime = j + pow2(130) - t_p();
    };
    const YCase cases[] = {
        {"y~ of g_d flipped with j of y's own bit", false, [] { return Fp::from_u64(1000); }, false, keep_j},
        {"y of pk_d = 2^254 - t_p + j spelt with k_3 = 2, y~ the low bit of j", true,
         [] { return pow2(254) - t_p() + Fp::from_u64(1001); }, false, k3_of_two},
        {"y of pk_d hashed as y + p with k_2 = 1 and j < t_p", true,
         [] { return pow2(250) - t_p() + Fp::from_u64(1001); }, true, nullptr},
        {"y of g_d hashed as y + p with j = t_p + y", false, [] { return Fp::from_u64(1); }, true, nullptr},
        {"y of pk_d hashed as y + p with j = t_p + y and j' of 5", true, [] { return Fp::from_u64(1); }, true,
         [](YCheckWitness& w, const YCheckWitness&) { w.j_prime = Fp::from_u64(5); }},
        {"y~ of g_d flipped with j of y's own bit, k_1 moved by 1/2^10 to match", false,
         [] { return Fp::from_u64(1000); }, false, keep_j, true},
    };
    for (const YCase& k : cases)
      out.push_back({std::string("NoteCommit's ") + k.what, [k, two](testing::Trial& run) {
                       Note n;
                       AffinePoint& p = k.pk_d ? n.pk_d : n.g_d;
                       p = point_with_y_from(k.y_from());
                       const NoteCommitWitness honest = note_commit_witness(n.inputs());
                       NoteCommitInputs in = n.inputs();
                       // The hashed y~ is the low bit of what the y check spells
                       // (y + p, or j for k_3 = 2, or the flipped bit): the
                       // opposite of y's.
                       (k.pk_d ? in.pkd_sign : in.gd_sign) = !p.y.is_odd();
                       if (k.plus_p) (k.pk_d ? in.pkd_y : in.gd_y) = plus_p(p.y);
                       NoteCommitWitness w = note_commit_witness(in);
                       if (k.change) k.change(k.pk_d ? w.y_pkd : w.y_gd, k.pk_d ? honest.y_pkd : honest.y_gd);
                       n.commit(run, w);
                       if (k.k1_follows) {
                         // y(g_d)'s check takes rows 17 and 18 of the decomposition region; k_1 is a1 of row 18.
                         const YCheckWitness& y = w.y_gd;
                         const std::size_t start = testing::region_start(run, "note commitment decomposition");
                         const Cell k1{testing::chips().sinsemilla[0].columns()[1], start + 18};
                         const Fp z1 = (y.j - (honest.y_gd.lsb + two * y.k0)) * pow2(10).inverse();
                         ASSERT_EQ(run.value(k1), z1) << "k_1 is not where the y check puts it";
                         run.asg().set(k1, (y.j - (y.lsb + two * y.k0)) * pow2(10).inverse());
                       }
                     }});
  }

  // rho and psi: the cell claims one value, the message another encoding.
  //  - "decomposition": the cell holds the value + 1, the pieces (and every
  //    bound on them) the value itself.
  //  - "prime" / "below t_p": a small value hashed as value + p, whose low
  //    part t_p + value is below 2^130 (so piece f or g passes its z_13
  //    bound) but not below t_p: with the honest shifted low part its range
  //    check ends in 1; written as 5 instead, the shift itself is wrong.
  //  - "below 2^130" (rho): rho = 2^254 - t_p - 5 hashed as rho + p, low
  //    part e_1 + 2^4 f = 2^254 - 5. Shifted by 2^140 - t_p it passes p and
  //    wraps to 2^140 - 5 - 2 t_p, below 2^140: the t_p bound holds, and
  //    only z_13 of piece f (f is near 2^250) is left to refuse it.
  //  - "clears h_0": psi = 2^249 + 5 - t_p hashed as psi + p = 2^254 + 2^249
  //    + 5: low part 5, h_0 = 1.
  {
    struct ValueCase {
      const char* what;
      bool psi;
      Fp value;
      bool plus_p;
      bool cell_plus_one;
      bool prime_of_five;
    };
    const Fp big = Fp::from_u64(0x9e3779b97f4a7c15ULL).square().square();  // every piece nonzero
    const ValueCase cases[] = {
        {"rho's cell one more than its pieces", false, big, false, true, false},
        {"psi's cell one more than its pieces", true, big, false, true, false},
        {"rho hashed as rho + p with the low part t_p + rho", false, Fp::from_u64(11), true, false, false},
        {"psi hashed as psi + p with the low part t_p + psi", true, Fp::from_u64(13), true, false, false},
        {"rho hashed as rho + p with e_1 f prime of 5", false, Fp::from_u64(11), true, false, true},
        {"psi hashed as psi + p with g_1 g_2 prime of 5", true, Fp::from_u64(13), true, false, true},
        {"rho of 2^254 - t_p - 5 hashed as rho + p, its shifted low part wrapping below 2^140", false,
         pow2(254) - t_p() - Fp::from_u64(5), true, false, false},
        {"psi hashed as psi + p with h_0 = 1", true, pow2(249) + Fp::from_u64(5) - t_p(), true, false, false},
    };
    for (const ValueCase& k : cases)
      out.push_back({std::string("NoteCommit's ") + k.what, [k](testing::Trial& run) {
                       Note n;
                       (k.psi ? n.psi : n.rho) = k.value;
                       NoteCommitInputs in = n.inputs();
                       if (k.plus_p) (k.psi ? in.psi : in.rho) = plus_p(k.value);
                       NoteCommitWitness w = note_commit_witness(in);
                       if (k.cell_plus_one) (k.psi ? w.in.psi : w.in.rho) = (k.value + Fp::one()).to_limbs();
                       if (k.prime_of_five) (k.psi ? w.g1g2_prime : w.e1f_prime) = Fp::from_u64(5);
                       n.commit(run, w);
                     }});
  }

  // The sub-pieces of g and h against the hashed piece, rho = 11 and
  // psi = 13 (g_1 = 13, h_0 = h_1 = 0, both values below t_p):
  //  - "g": g_1 one more while piece g stays: psi's cell follows (14), so
  //    the message hashes 13 for a note claiming psi = 14.
  //  - "h": h_0 = 1 while piece h stays 0: psi's cell claims 13 + 2^249.
  //  - "g_0 boolean": g_0 = 2 and g_1 = 12 spell the same piece g as 0 and
  //    13; rho's cell claims 11 + 2^255 (= 2^254 + 11 - t_p), psi's 12. With
  //    g_0 nonzero rho's bounds hold (11 < t_p).
  //  - "h_1 boolean": h_1 = 2 with h_0 = 0 and piece h hashed as 64 (a bit
  //    the message keeps zero): psi's cell claims 13 + 2^255, whose low part
  //    13 passes every bound h_1 turns on.
  {
    struct SubCase {
      const char* what;
      std::function<void(NoteCommitWitness&)> change;
    };
    const SubCase cases[] = {
        {"g_1 one more than piece g spells, psi's cell following",
         [](NoteCommitWitness& w) {
           w.g1 += Fp::one();
           w.g1g2_prime += Fp::one();
           w.in.psi = from_u64(14);
         }},
        {"h_0 one more than piece h spells, psi's cell following",
         [](NoteCommitWitness& w) {
           w.h0 += Fp::one();
           w.in.psi = (Fp::from_u64(13) + pow2(249)).to_limbs();
         }},
        {"g_0 of 2 with g_1 one less: rho's cell 11 + 2^255, psi's 12",
         [two](NoteCommitWitness& w) {
           w.g0 = two;
           w.g1 -= Fp::one();
           w.g1g2_prime -= Fp::one();
           w.in.rho = (Fp::from_u64(11) + two * pow2(254)).to_limbs();
           w.in.psi = from_u64(12);
         }},
        {"h_1 of 2 over piece h of 64: psi's cell 13 + 2^255",
         [two](NoteCommitWitness& w) {
           w.h1 = two;
           set_piece(w.hash, 7, Fp::from_u64(64));
           w.sum = complete_add_witness(w.hash.result, w.blind.last.r);
           w.in.psi = (Fp::from_u64(13) + two * pow2(254)).to_limbs();
         }},
    };
    for (const SubCase& k : cases)
      out.push_back({std::string("NoteCommit's ") + k.what, [k](testing::Trial& run) {
                       const Note n;
                       NoteCommitWitness w = note_commit_witness(n.inputs());
                       k.change(w);
                       n.commit(run, w);
                     }});
  }
  return out;
}

const testing::AddGadgetWitnesses added(note_commit_b_witnesses);

}  // namespace
}  // namespace zuv::orchard::circuit
