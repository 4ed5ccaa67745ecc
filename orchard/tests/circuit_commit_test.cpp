/*
 * Checks the note-commitment and commit-ivk chips against the key-component test vectors, then
 * checks that they refuse dishonest witnesses. key_cases turns each JSON vector into a KeyCase,
 * and note_cells enters a note's inputs as cells of a Trial, which the chips' commit calls take as
 * their anchored inputs. Honest tests lay every commitment out on a Trial, compare output cells
 * with the vector outputs and require run.check() to return no failures. Anchoring tests build a
 * witness from altered inputs while the cells keep the originals. Coverage tests combine dishonest
 * cases with a mutation sweep and then require every owned constraint to have been hit.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "orchard/address.hpp"
#include "orchard/keys.hpp"
#include "orchard/note.hpp"
#include "orchard/tests/circuit_support.hpp"
#include "orchard/tests/vectors.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Fq;
using pasta::Limbs;
using pasta::PallasPoint;

namespace {

using testing::chips;
using testing::Coverage;
using testing::describe;
using testing::Expect;
using testing::Trial;

// One vector, parsed: the commit-ivk inputs ak, nk and rivk, the expected ivk for both the
// external and internal rivk, the default address's g_d and pk_d, and the note fields with the
// expected x-coordinate cmx.
struct KeyCase {
  Fp ak, nk;
  Fq rivk, rivk_internal;
  Fp ivk, ivk_internal;  // the expected values, as base-field elements
  AffinePoint g_d, pk_d;
  std::uint64_t v = 0;
  Fp rho, psi;
  Fq rcm;
  Fp cmx;
};

// Reads a 32-byte hex field through F::from_bytes. A non-canonical encoding records a non-fatal
// failure that shows the JSON value, and yields zero so that loading continues.
template <class F>
F parse(const nlohmann::json& v) {
  const auto f = F::from_bytes(orchard::testing::hex32(v));
  EXPECT_TRUE(f.has_value()) << v;
  return f.value_or(F::zero());
}

// Vectors come back in file order, and the tests pick them by position (at(0) to at(4)), so
// reordering the file changes which note each test uses.
std::vector<KeyCase> key_cases() {
  std::vector<KeyCase> out;
  for (const auto& c : orchard::testing::load_vectors("orchard_key_components.json")) {
    KeyCase k;
    k.ak = parse<Fp>(c.at("ak"));
    k.nk = parse<Fp>(c.at("nk"));
    k.rivk = parse<Fq>(c.at("rivk"));
    k.rivk_internal = parse<Fq>(c.at("internal_rivk"));
    k.ivk = parse<Fp>(c.at("ivk"));
    k.ivk_internal = parse<Fp>(c.at("internal_ivk"));
    // The diversifier starts zeroed and receives default_d byte for byte.
    Diversifier d{};
    const auto db = orchard::testing::hex_bytes(c.at("default_d"));
    std::copy(db.begin(), db.end(), d.begin());
    const auto pk_d = PallasPoint::from_bytes_vartime(orchard::testing::hex32(c.at("default_pk_d")));
    EXPECT_TRUE(pk_d.has_value());
    // Only v and rho come from the vector; psi and rcm are derived by Note from rseed, so a wrong
    // derivation shows up as a cmx mismatch.
    const Note note{Address(d, *pk_d), c.at("note_v").get<std::uint64_t>(), parse<Fp>(c.at("note_rho")),
                    orchard::testing::hex32(c.at("note_rseed"))};
    // g_d is recomputed from the diversifier with diversify_hash rather than read from the file.
    k.g_d = AffinePoint::of(diversify_hash(d));
    k.pk_d = AffinePoint::of(*pk_d);
    k.v = note.value;
    k.rho = note.rho;
    k.psi = note.psi();
    k.rcm = note.rcm();
    k.cmx = parse<Fp>(c.at("note_cmx"));
    out.push_back(k);
  }
  return out;
}

// Input cells of one note, passed to commit so that the chip's copies tie its region to them.
struct NoteCells {
  EccPoint g_d, pk_d;
  Cell v, rho, psi;
};

// Cells are created in the fixed order g_d, pk_d, v, rho, psi. v is taken as a base-field element,
// so callers can pass values above the u64 range, such as 2^64.
NoteCells note_cells(Trial& run, const AffinePoint& g_d, const AffinePoint& pk_d, const Fp& v, const Fp& rho,
                     const Fp& psi) {
  return {run.input_point(g_d), run.input_point(pk_d), run.input(v), run.input(rho), run.input(psi)};
}

// All ten notes share one Trial and alternate between chips by index parity, so each chip commits
// five notes. The result compared with cmx is the x-coordinate of the commitment point.
TEST(CircuitNoteCommit, MatchesEveryKeyComponentNoteOnBothChips) {
  const auto cases = key_cases();
  ASSERT_EQ(cases.size(), 10u);
  Trial run;
  std::vector<std::pair<EccPoint, Fp>> outs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const KeyCase& k = cases[i];
    const NoteCells n = note_cells(run, k.g_d, k.pk_d, Fp::from_u64(k.v), k.rho, k.psi);
    outs.emplace_back(chips().note_commit[i % 2].commit(run.layout(), n.g_d, n.pk_d, n.v, n.rho, n.psi, k.rcm), k.cmx);
  }
  // gtest evaluates the streamed message only when the assertion fails, that is only when error()
  // is set, so the dereference is reached only then.
  ASSERT_FALSE(run.asg().error()) << run.asg().error()->message;
  for (std::size_t i = 0; i < outs.size(); ++i) EXPECT_EQ(run.value(outs[i].first.x), outs[i].second) << "case " << i;
  // check() evaluates every constraint of the layout; an empty list means the honest assignment
  // satisfies all of them.
  const auto fs = run.check();
  EXPECT_TRUE(fs.empty()) << describe(fs);
}

// Runs twice, each time in a fresh Trial: once with rivk against ivk, and once with the internal
// rivk against the internal ivk.
TEST(CircuitCommitIvk, MatchesEveryKeyComponentIvk) {
  const auto cases = key_cases();
  ASSERT_EQ(cases.size(), 10u);
  for (bool internal : {false, true}) {
    Trial run;
    std::vector<std::pair<Cell, Fp>> outs;
    for (const KeyCase& k : cases)
      outs.emplace_back(chips().commit_ivk.commit(run.layout(), run.input(k.ak), run.input(k.nk),
                                                  internal ? k.rivk_internal : k.rivk),
                        internal ? k.ivk_internal : k.ivk);
    ASSERT_FALSE(run.asg().error()) << run.asg().error()->message;
    for (const auto& [cell, ivk] : outs) EXPECT_EQ(run.value(cell), ivk);
    const auto fs = run.check();
    EXPECT_TRUE(fs.empty()) << describe(fs);
  }
}

// The witness is computed for a note that differs in one input, so the region is internally
// consistent but disagrees with the cells holding the note's real values.
TEST(CircuitNoteCommit, ACommitmentToOtherInputsIsRefusedByItsCopies) {
  const KeyCase k = key_cases().at(0);
  // Doubling g_d gives another curve point, which stands in for either point input.
  const AffinePoint other_point = AffinePoint::of(k.g_d.to_point().dbl());
  // Each input in turn replaced in the witness while its cell keeps the note's value.
  const std::pair<const char*, std::function<void(NoteCommitInputs&)>> others[] = {
      {"g_d", [&](NoteCommitInputs& in) { in = NoteCommitInputs::of(other_point, k.pk_d, k.v, k.rho, k.psi, k.rcm); }},
      {"pk_d", [&](NoteCommitInputs& in) { in = NoteCommitInputs::of(k.g_d, other_point, k.v, k.rho, k.psi, k.rcm); }},
      {"v", [&](NoteCommitInputs& in) { in.v = from_u64(k.v + 1); }},
      {"rho", [&](NoteCommitInputs& in) { in.rho = (k.rho + Fp::one()).to_limbs(); }},
      {"psi", [&](NoteCommitInputs& in) { in.psi = (k.psi + Fp::one()).to_limbs(); }},
  };
  // Every change is tried on both chips, each in a fresh Trial, so that failures from one case
  // cannot mask another.
  for (std::size_t chip : {0u, 1u})
    for (const auto& [name, change] : others) {
      Trial run;
      const NoteCells n = note_cells(run, k.g_d, k.pk_d, Fp::from_u64(k.v), k.rho, k.psi);
      NoteCommitInputs in = NoteCommitInputs::of(k.g_d, k.pk_d, k.v, k.rho, k.psi, k.rcm);
      change(in);
      // This commit overload takes a full witness instead of rcm, so the altered inputs reach the
      // region while n still holds the originals.
      chips().note_commit[chip].commit(run.layout(), n.g_d, n.pk_d, n.v, n.rho, n.psi, note_commit_witness(in));
      testing::expect_only_copies_fail(run, std::string("note commitment to another ") + name);
    }
}

// Uses vector 1 and raises ak or nk by one in the witness only; the cells keep the vector's ak and
// nk.
TEST(CircuitCommitIvk, ACommitmentToOtherKeysIsRefusedByItsCopies) {
  const KeyCase k = key_cases().at(1);
  for (bool change_ak : {true, false}) {
    Trial run;
    const CommitIvkInputs other = change_ak ? CommitIvkInputs::of(k.ak + Fp::one(), k.nk, k.rivk)
                                            : CommitIvkInputs::of(k.ak, k.nk + Fp::one(), k.rivk);
    chips().commit_ivk.commit(run.layout(), run.input(k.ak), run.input(k.nk), commit_ivk_witness(other));
    testing::expect_only_copies_fail(run, change_ak ? "commit-ivk of another ak" : "commit-ivk of another nk");
  }
}

// ---- dishonest witnesses ----

// A point whose x (or y) has a second 255-bit encoding x + p: below 2^254 - t_p.
AffinePoint with_small(bool y_coordinate, std::uint64_t seed) {
  // Only the top limb is compared, a conservative test: a coordinate passes only when its top limb
  // is below bound[3].
  const Limbs bound = {0, 0, 0, 0x3fffffffffffffffULL};  // below 2^254 - t_p
  // Scans multiples i·G of spend_auth_base from seed upward and returns the first point whose
  // chosen coordinate passes; there is no iteration limit. Callers use widely separated seeds.
  for (std::uint64_t i = seed;; ++i) {
    AffinePoint p = AffinePoint::of(spend_auth_base().mul(Fq::from_u64(i)));
    const Fp& c = y_coordinate ? p.y : p.x;
    if (c.to_limbs()[3] < bound[3]) return p;
  }
}

// Dishonest cases for one chip, drawn from vector 2. Each expectation names the region (prefixed
// "left" for chip 0 and "right" otherwise) and the constraint that must fail.
std::vector<testing::DishonestCase> note_commit_cases(std::size_t chip) {
  const std::string g = "note-commit " + std::string(chip == 0 ? "left" : "right") + " ";
  const KeyCase base = key_cases().at(2);
  // Inputs whose coordinates and fields have a second encoding below 2^255.
  const AffinePoint g_d = with_small(false, 3), pk_d = with_small(false, 1000);
  const AffinePoint g_d_y = with_small(true, 5), pk_d_y = with_small(true, 2000);
  // The top limbs of rho and psi are below 2^62, so both lie under 2^254, and adding p keeps their
  // second encodings within 255 bits.
  const Fp rho = Fp::from_limbs_reduced({0x1234, 0x5678, 0x9abc, 0x2def000000000000ULL});
  const Fp psi = Fp::from_limbs_reduced({0x4321, 0x8765, 0xcba9, 0x3fed000000000000ULL});
  // The returned closure enters honest cells for gd, pkd, v, rho and psi. It then builds inputs
  // with a zero value and overwrites in.v with v's limbs, so that a field value such as 2^64 can
  // be used. tweak alters the encodings before the witness is derived, and after alters the
  // derived witness before commit.
  auto make = [chip, base](AffinePoint gd, AffinePoint pkd, Fp v, Fp rh, Fp ps,
                           std::function<void(NoteCommitInputs&)> tweak,
                           std::function<void(NoteCommitWitness&)> after = [](NoteCommitWitness&) {}) {
    return [=](Trial& run) {
      const NoteCells n = note_cells(run, gd, pkd, v, rh, ps);
      NoteCommitInputs in = NoteCommitInputs::of(gd, pkd, 0, rh, ps, base.rcm);
      in.v = v.to_limbs();
      tweak(in);
      NoteCommitWitness w = note_commit_witness(in);
      after(w);
      chips().note_commit[chip].commit(run.layout(), n.g_d, n.pk_d, n.v, n.rho, n.psi, w);
    };
  };
  // Sets one single-bit piece of the witness to 2, which only a boolean constraint can catch.
  auto two = [](Fp NoteCommitWitness::*field) {
    return [field](NoteCommitWitness& w) { w.*field = Fp::from_u64(2); };
  };
  auto none = [](NoteCommitInputs&) {};
  const Fp v = Fp::from_u64(base.v);
  return {
      {"x(g_d) encoded as x + p", make(g_d, base.pk_d, v, rho, psi, [](NoteCommitInputs& in) { in.gd_x = add256(in.gd_x, Fp::modulus); }),
       {g + "x(g_d)", "top bit bounds a below t_p"}},
      {"x(pk_d) encoded as x + p", make(base.g_d, pk_d, v, rho, psi, [](NoteCommitInputs& in) { in.pkd_x = add256(in.pkd_x, Fp::modulus); }),
       {g + "x(pk_d)", "top bit bounds b_3 c below t_p"}},
      {"rho encoded as rho + p", make(base.g_d, base.pk_d, v, rho, psi, [](NoteCommitInputs& in) { in.rho = add256(in.rho, Fp::modulus); }),
       {g + "rho", "top bit bounds e_1 f below t_p"}},
      {"psi encoded as psi + p", make(base.g_d, base.pk_d, v, rho, psi, [](NoteCommitInputs& in) { in.psi = add256(in.psi, Fp::modulus); }),
       {g + "psi", "top bit bounds g_1 g_2 below t_p"}},
      {"y(g_d) encoded as y + p, its low bit hashed",
       make(g_d_y, base.pk_d, v, rho, psi, [](NoteCommitInputs& in) {
         // Adding the odd prime p flips the low bit of y. The sign flag is flipped with it, so the
         // hashed bit matches the y + p encoding.
         in.gd_y = add256(in.gd_y, Fp::modulus);
         in.gd_sign = !in.gd_sign;
       }),
       {g + "y", "top bit bounds j below t_p"}},
      {"y(pk_d) encoded as y + p, its low bit hashed",
       make(base.g_d, pk_d_y, v, rho, psi, [](NoteCommitInputs& in) {
         // The same parity flip as for g_d, applied to pk_d.
         in.pkd_y = add256(in.pkd_y, Fp::modulus);
         in.pkd_sign = !in.pkd_sign;
       }),
       {g + "y", "top bit bounds j below t_p"}},
      {"a value of 2^64", make(base.g_d, base.pk_d, pow2(64), rho, psi, [](NoteCommitInputs&) {}),
       {g + "value", "decomposition"}},
      {"the y bit of g_d flipped", make(base.g_d, base.pk_d, v, rho, psi, [](NoteCommitInputs& in) { in.gd_sign = !in.gd_sign; }),
       {g + "y", "decomposition"}},
      {"the y bit of pk_d flipped", make(base.g_d, base.pk_d, v, rho, psi, [](NoteCommitInputs& in) { in.pkd_sign = !in.pkd_sign; }),
       {g + "y", "decomposition"}},
      // Each single bit of the message as 2 instead.
      {"x(g_d) bit 254 of 2", make(base.g_d, base.pk_d, v, rho, psi, none, two(&NoteCommitWitness::b1)), {g + "b", "b_1 boolean"}},
      {"y~(g_d) of 2", make(base.g_d, base.pk_d, v, rho, psi, none, two(&NoteCommitWitness::b2)), {g + "b", "b_2 boolean"}},
      {"x(pk_d) bit 254 of 2", make(base.g_d, base.pk_d, v, rho, psi, none, two(&NoteCommitWitness::d0)), {g + "d", "d_0 boolean"}},
      {"y~(pk_d) of 2", make(base.g_d, base.pk_d, v, rho, psi, none, two(&NoteCommitWitness::d1)), {g + "d", "d_1 boolean"}},
      {"rho bit 254 of 2", make(base.g_d, base.pk_d, v, rho, psi, none, two(&NoteCommitWitness::g0)), {g + "g", "g_0 boolean"}},
      {"psi bit 254 of 2", make(base.g_d, base.pk_d, v, rho, psi, none, two(&NoteCommitWitness::h1)), {g + "h", "h_1 boolean"}},
      {"y(g_d) bit 254 of 2", make(base.g_d, base.pk_d, v, rho, psi, none, [](NoteCommitWitness& w) { w.y_gd.k3 = Fp::from_u64(2); }),
       {g + "y", "k_3 boolean"}},
  };
}


// Coverage counts the failures of constraints owned by "note-commit". Dishonest cases run on both
// chips, and vector 3 then feeds the mutation sweep.
TEST(CircuitNoteCommit, DishonestWitnessesAndSingleCellChangesFailAndCoverEveryConstraint) {
  Coverage cov(testing::owned("note-commit"));
  for (std::size_t chip : {0u, 1u}) testing::run_dishonest(note_commit_cases(chip), cov);
  const KeyCase k = key_cases().at(3);
  Trial run;
  // The region count before any layout; the sweep mutates only regions added after it.
  const std::size_t first = run.asg().num_regions();
  // A vector note, and one whose rho and psi have their top bit set (p - 1), so that
  // changes reach the canonicity checks that bit turns on.
  const Fp p_minus_1 = -Fp::one();
  for (std::size_t chip : {0u, 1u})
    for (bool top : {false, true}) {
      // Each chip commits the vector note once, and once with rho = psi = p - 1.
      const NoteCells n = note_cells(run, k.g_d, k.pk_d, Fp::from_u64(k.v), top ? p_minus_1 : k.rho, top ? p_minus_1 : k.psi);
      chips().note_commit[chip].commit(run.layout(), n.g_d, n.pk_d, n.v, n.rho, n.psi, k.rcm);
    }
  const auto fs = run.check();
  ASSERT_TRUE(fs.empty()) << describe(fs);
  // The sweep must exceed 4 × (110·4 + 21·4) = 4 × 524 = 2096 mutations.
  EXPECT_GT(testing::mutation_sweep(run, first, &cov, "note commitments"), 4u * (110 * 4 + 21 * 4));
  testing::expect_full_coverage(cov);
}

// Uses vector 4. Non-canonical ak and nk are built from values whose top limbs are below 2^62, so
// adding p still fits within 255 bits.
TEST(CircuitCommitIvk, DishonestWitnessesAndSingleCellChangesFailAndCoverEveryConstraint) {
  Coverage cov(testing::owned("commit-ivk"));
  const KeyCase k = key_cases().at(4);
  const Fp ak = Fp::from_limbs_reduced({0x1111, 0x2222, 0x3333, 0x3fff000000000000ULL});
  const Fp nk = Fp::from_limbs_reduced({0x4444, 0x5555, 0x6666, 0x3ffe000000000000ULL});
  // The closure enters honest a and n cells, and commits with a witness built from inputs that
  // tweak has altered.
  auto make = [k](Fp a, Fp n, std::function<void(CommitIvkInputs&)> tweak) {
    return [=](Trial& run) {
      CommitIvkInputs in = CommitIvkInputs::of(a, n, k.rivk);
      tweak(in);
      chips().commit_ivk.commit(run.layout(), run.input(a), run.input(n), commit_ivk_witness(in));
    };
  };
  testing::run_dishonest(
      {{"ak encoded as ak + p", make(ak, k.nk, [](CommitIvkInputs& in) { in.ak = add256(in.ak, Fp::modulus); }),
        {"commit-ivk canonicity", "ak top bit bounds a below t_p"}},
       {"nk encoded as nk + p", make(k.ak, nk, [](CommitIvkInputs& in) { in.nk = add256(in.nk, Fp::modulus); }),
        {"commit-ivk canonicity", "nk top bit bounds b_2 c below t_p"}}},
      cov);
  Trial run;
  const std::size_t first = run.asg().num_regions();
  // One commit from the vector, then one with both inputs at p - 1; both must pass check() before
  // the sweep.
  chips().commit_ivk.commit(run.layout(), run.input(k.ak), run.input(k.nk), k.rivk);
  // Both top bits set (ak = nk = p - 1), so that changes reach the checks they turn on.
  chips().commit_ivk.commit(run.layout(), run.input(-Fp::one()), run.input(-Fp::one()), k.rivk);
  const auto fs = run.check();
  ASSERT_TRUE(fs.empty()) << describe(fs);
  // The sweep must exceed 51 × 4 = 204 mutations.
  EXPECT_GT(testing::mutation_sweep(run, first, &cov, "commit-ivk"), 51u * 4);
  testing::expect_full_coverage(cov);
}

}  // namespace
}  // namespace zuv::orchard::circuit
