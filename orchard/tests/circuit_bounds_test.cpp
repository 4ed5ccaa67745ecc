// The canonicity checks at their exact bounds. Each input a check keeps
// canonical is laid out twice: spelled as the integer just outside what the
// check admits and as the one just inside it. For a field element that is p
// (the element 0 written a second way) and p - 1 (the largest canonical
// value); for the variable-base scalar, whose bits spell k = alpha + t_q in
// [t_q, p + t_q), it is k = p + t_q (alpha = 0 with p added) against
// p + t_q - 1, and k = t_q - 1 (alpha = p - 1 with p taken away) against t_q.
// The first must be refused by that one bound and nothing else, the second
// accepted. The bound values come from the
// fields' moduli, not from the circuit's own constants (t_p(), t_q(),
// shift()), so a bound moved by one in a gate and in its witness together
// turns one of the two red: loosened, the value outside is accepted;
// tightened, the value inside is refused.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "orchard/circuit_action.hpp"
#include "orchard/keys.hpp"
#include "orchard/merkle_path.hpp"
#include "orchard/note.hpp"
#include "orchard/poseidon.hpp"
#include "orchard/redpallas.hpp"
#include "orchard/tests/action_support.hpp"
#include "orchard/tests/circuit_support.hpp"
#include "orchard/value_commitment.hpp"
#include "zk/checker.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Fq;
using pasta::Limbs;
using pasta::PallasPoint;

namespace {

using testing::chips;
using testing::describe;
using testing::Trial;

Fp fp(const Limbs& v) { return Fp::from_limbs_reduced(v); }

Limbs minus_one(Limbs v) {
  for (auto& l : v)
    if (l-- != 0) break;
  return v;
}

// m - 2^254 for a modulus 2^254 + t (both moduli are of that form).
Limbs minus_2_254(const Limbs& m) {
  EXPECT_EQ(m[3] >> 62, 1u);
  Limbs t = m;
  t[3] -= std::uint64_t{1} << 62;
  return t;
}
const Limbs& p() { return Fp::modulus; }
Limbs t_q_of_q() { return minus_2_254(Fq::modulus); }

// The set of constraints the checker names, as "gate / constraint" (a copy
// or a lookup by its kind).
std::set<std::string> broken(const std::vector<zk::Failure>& fs) {
  std::set<std::string> out;
  for (const auto& f : fs) {
    if (f.kind == zk::Failure::Kind::gate)
      out.insert(f.gate + " / " + f.constraint);
    else
      out.insert((f.kind == zk::Failure::Kind::copy ? "copy: " : "other: ") + f.message);
  }
  return out;
}

// ---- the gadgets, each laid out over an input spelled as a given integer ----

// Honest inputs the cases below change one at a time.
const AffinePoint& g_d() {
  static const AffinePoint p = AffinePoint::of(PallasPoint::generator().mul(Fq::from_u64(0x6d)));
  return p;
}
const AffinePoint& pk_d() {
  static const AffinePoint p = AffinePoint::of(PallasPoint::generator().mul(Fq::from_u64(0x9c)));
  return p;
}

enum class NoteInput { gd_x, gd_y, pkd_x, pkd_y, rho, psi };

// NoteCommit on chip `chip` with one input spelled `v`; its cell holds v mod p.
// A y spelled v has the y~ bit v's low bit, as an honest prover's would be.
std::function<void(Trial&, const Limbs&)> note_commit(std::size_t chip, NoteInput which) {
  return [chip, which](Trial& run, const Limbs& v) {
    NoteCommitInputs in =
        NoteCommitInputs::of(g_d(), pk_d(), 3, Fp::from_u64(11), Fp::from_u64(13), Fq::from_u64(17));
    switch (which) {
      case NoteInput::gd_x: in.gd_x = v; break;
      case NoteInput::gd_y:
        in.gd_y = v;
        in.gd_sign = bit(v, 0);
        break;
      case NoteInput::pkd_x: in.pkd_x = v; break;
      case NoteInput::pkd_y:
        in.pkd_y = v;
        in.pkd_sign = bit(v, 0);
        break;
      case NoteInput::rho: in.rho = v; break;
      case NoteInput::psi: in.psi = v; break;
    }
    const NoteCommitWitness w = note_commit_witness(in);
    chips().note_commit.at(chip).commit(run.layout(), run.input_point({fp(in.gd_x), fp(in.gd_y)}),
                                        run.input_point({fp(in.pkd_x), fp(in.pkd_y)}), run.input(fp(in.v)),
                                        run.input(fp(in.rho)), run.input(fp(in.psi)), w);
  };
}

// CommitIvk with ak (or nk) spelled `v`.
std::function<void(Trial&, const Limbs&)> commit_ivk(bool ak) {
  return [ak](Trial& run, const Limbs& v) {
    CommitIvkInputs in = CommitIvkInputs::of(Fp::from_u64(0x5eed) * pow2(200), Fp::from_u64(0xbeef) * pow2(190),
                                              Fq::from_u64(5));
    (ak ? in.ak : in.nk) = v;
    chips().commit_ivk.commit(run.layout(), run.input(fp(in.ak)), run.input(fp(in.nk)), commit_ivk_witness(in));
  };
}

// The nullifier's multiplication [alpha]K with windows spelling `v`.
void base_field(Trial& run, const Limbs& v) {
  chips().ecc.mul_fixed_base_field(run.layout(), run.input(fp(v)), fixed_base_witness(FixedBaseId::nullifier_k, v),
                                   base_field_canon_witness(v));
}

// [alpha]T with the 255 bits k = alpha + t_q spelling `k`: the scalar cell
// holds k - t_q mod p (t_q from q itself).
void variable_base(Trial& run, const Limbs& k) {
  const Fp alpha = fp(k) - fp(t_q_of_q());
  const AffinePoint t = AffinePoint::of(PallasPoint::generator().mul(Fq::from_u64(0xc0de)));
  const EccPoint base = run.input_point(t);
  chips().ecc.mul_variable(run.layout(), run.input(alpha), base, var_base_witness(alpha, t, k));
}

struct Bound {
  std::string what;
  std::string gate, constraint;  // what refuses the value outside, alone
  std::function<void(Trial&, const Limbs&)> lay_out;
  Limbs outside, inside;  // one apart
};

std::vector<Bound> bounds() {
  const Limbs pm1 = minus_one(p());
  std::vector<Bound> out;
  out.push_back({"the nullifier's scalar", "base-field scalar canonicity", "top bit bounds alpha_0 below t_p",
                 base_field, p(), pm1});
  // k in [t_q, p + t_q): k = p + t_q is alpha = 0 with p added, k = t_q - 1
  // is alpha = p - 1 with p taken away.
  const Limbs top = add256(p(), t_q_of_q());
  out.push_back({"the variable-base scalar's k at p + t_q", "variable-base overflow", "top bit bounds s",
                 variable_base, top, minus_one(top)});
  out.push_back({"the variable-base scalar's k at t_q - 1", "variable-base overflow",
                 "bits 130..253 nonzero or s bounded", variable_base, minus_one(t_q_of_q()), t_q_of_q()});
  out.push_back({"CommitIvk's ak", "commit-ivk canonicity", "ak top bit bounds a below t_p", commit_ivk(true), p(),
                 pm1});
  out.push_back({"CommitIvk's nk", "commit-ivk canonicity", "nk top bit bounds b_2 c below t_p", commit_ivk(false),
                 p(), pm1});
  struct Input {
    NoteInput which;
    const char *what, *gate, *constraint;
  };
  const Input inputs[] = {
      {NoteInput::gd_x, "x(g_d)", "x(g_d)", "top bit bounds a below t_p"},
      {NoteInput::gd_y, "y(g_d)", "y", "top bit bounds j below t_p"},
      {NoteInput::pkd_x, "x(pk_d)", "x(pk_d)", "top bit bounds b_3 c below t_p"},
      {NoteInput::pkd_y, "y(pk_d)", "y", "top bit bounds j below t_p"},
      {NoteInput::rho, "rho", "rho", "top bit bounds e_1 f below t_p"},
      {NoteInput::psi, "psi", "psi", "top bit bounds g_1 g_2 below t_p"},
  };
  for (std::size_t chip = 0; chip < 2; ++chip) {
    const std::string tag = chip == 0 ? "left" : "right";
    for (const Input& i : inputs)
      out.push_back({"NoteCommit " + tag + "'s " + i.what, "note-commit " + tag + " " + i.gate, i.constraint,
                     note_commit(chip, i.which), p(), pm1});
  }
  return out;
}

// The constraints that keep an input canonical: every one that bounds a part
// below t_p, and the variable-base overflow row's bounds on s. Read from the
// constraint system, so a new one without a case above fails the test.
std::set<std::string> canonicity_constraints() {
  std::set<std::string> out;
  for (const auto& g : testing::cs().gates())
    for (const auto& c : g.constraints)
      if (c.name.find("below t_p") != std::string::npos ||
          (g.name == "variable-base overflow" && (c.name == "top bit bounds s" || c.name.ends_with("s bounded"))))
        out.insert(g.name + " / " + c.name);
  return out;
}

TEST(CircuitBounds, EachCanonicityCheckRefusesTheValueAtItsBoundAloneAndAcceptsTheOneInside) {
  std::set<std::string> named;
  for (const Bound& b : bounds()) {
    SCOPED_TRACE(b.what);
    ASSERT_EQ(add256(b.inside, from_u64(1)) == b.outside || add256(b.outside, from_u64(1)) == b.inside, true)
        << "the two values are not one apart";
    const std::string expected = b.gate + " / " + b.constraint;
    named.insert(expected);
    {
      Trial run;
      b.lay_out(run, b.outside);
      ASSERT_FALSE(run.asg().error()) << run.asg().error()->message;
      const auto fs = run.check();
      EXPECT_EQ(broken(fs), std::set<std::string>{expected}) << "outside the bound:" << describe(fs, 12);
    }
    {
      Trial run;
      b.lay_out(run, b.inside);
      ASSERT_FALSE(run.asg().error()) << run.asg().error()->message;
      const auto fs = run.check();
      EXPECT_TRUE(fs.empty()) << "inside the bound:" << describe(fs, 12);
    }
  }
  const std::set<std::string> all = canonicity_constraints();
  EXPECT_EQ(named, all) << "the table and the circuit's canonicity constraints differ";
}

// ---- the nullifier of a note whose scalar is 0, in the whole action ----

// A spend of a note whose nullifier scalar Poseidon(nk, rho) + psi is
// `scalar` (psi chosen for it), with the public inputs the native code
// computes for it.
ActionValues spend_with_scalar(const Fp& scalar) {
  auto rng = orchard::testing::seeded(49);
  const FullViewingKey& fvk = orchard::testing::test_fvk();
  const Address addr = fvk.address_at(diversifier_index_from_u32(3), Scope::External);
  ActionValues v;
  v.nk = fvk.nk();
  v.ak = AffinePoint::of(fvk.ak_point());
  v.rivk = fvk.rivk(Scope::External);
  v.g_d_old = v.g_d_new = AffinePoint::of(addr.g_d());
  v.pk_d_old = v.pk_d_new = AffinePoint::of(addr.pk_d());
  v.v_old = 9;
  v.v_new = 4;
  v.rho_old = orchard::testing::random_fp(rng);
  v.psi_old = scalar - poseidon_hash(v.nk, v.rho_old);
  v.rcm_old = orchard::testing::random_fq(rng);
  const PallasPoint cm = *note_commitment(addr.g_d(), addr.pk_d(), v.v_old, v.rho_old, v.psi_old, v.rcm_old);
  MerklePath path;
  path.position = 0x5a5a5;
  for (auto& s : path.siblings) s = orchard::testing::random_fp(rng);
  for (std::size_t l = 0; l < kPathLevels; ++l) v.path[l] = path.siblings[l];
  v.position = path.position;
  v.alpha = orchard::testing::random_fq(rng);
  v.psi_new = orchard::testing::random_fp(rng);
  v.rcm_new = orchard::testing::random_fq(rng);
  v.rcv = orchard::testing::random_fq(rng);
  const Fp nf = derive_nullifier(v.nk, v.rho_old, v.psi_old, cm);
  const AffinePoint cv = AffinePoint::of(value_commit(Fq::from_u64(v.v_old) - Fq::from_u64(v.v_new), v.rcv));
  const AffinePoint rk = AffinePoint::of(randomize_verification_key(fvk.ak_point(), v.alpha));
  v.pub[kAnchor] = path.root(cm.extract());
  v.pub[kCvX] = cv.x;
  v.pub[kCvY] = cv.y;
  v.pub[kNf] = nf;
  v.pub[kRkX] = rk.x;
  v.pub[kRkY] = rk.y;
  v.pub[kCmx] = note_commitment(addr.g_d(), addr.pk_d(), v.v_new, nf, v.psi_new, v.rcm_new)->extract();
  v.pub[kEnableSpends] = v.pub[kEnableOutputs] = Fp::one();
  return v;
}

std::vector<zk::Failure> check(const ActionPlan& plan) {
  const ActionCircuit& c = ActionCircuit::get();
  const ActionAssignment a = c.synthesize(plan);
  EXPECT_FALSE(a.asg->error()) << a.asg->error()->message;
  return zk::Checker(c.cs(), *a.asg).check();
}

// The note whose scalar is 0 has the nullifier x(cm). Spent again with the
// nullifier's windows spelling p (0 + p), the action would carry another
// nullifier, x([p]K + cm), under the same anchor: a double spend that only
// the bound below t_p refuses. The largest canonical scalar, p - 1, spends.
TEST(CircuitBounds, ANoteWhoseNullifierScalarIsZeroHasNoSecondNullifierWithWindowsSpellingP) {
  {
    const ActionValues v = spend_with_scalar(Fp::zero());
    ActionPlan plan = plan_action(v);
    ASSERT_EQ(plan.nf_scalar, Fp::zero());
    ASSERT_EQ(outputs_of(plan), v.pub);
    const auto honest = check(plan);
    EXPECT_TRUE(honest.empty()) << describe(honest, 12);

    plan.nf_mul = fixed_base_witness(FixedBaseId::nullifier_k, p());
    plan.nf_canon = base_field_canon_witness(p());
    plan.nf_add = complete_add_witness(plan.nf_mul.last.r, plan.note_old.sum.r);
    NoteCommitInputs in = plan.note_new.in;
    in.rho = plan.nf_add.r.x.to_limbs();
    plan.note_new = note_commit_witness(in);
    plan.pub = outputs_of(plan);
    EXPECT_EQ(plan.pub[kAnchor], v.pub[kAnchor]) << "the same note under the same anchor";
    EXPECT_NE(plan.pub[kNf], v.pub[kNf]) << "the windows of p give the nullifier of scalar 0";
    const auto fs = check(plan);
    EXPECT_EQ(broken(fs), std::set<std::string>{"base-field scalar canonicity / top bit bounds alpha_0 below t_p"})
        << describe(fs, 12);
  }
  {
    const ActionValues v = spend_with_scalar(fp(minus_one(p())));
    const ActionPlan plan = plan_action(v);
    ASSERT_EQ(plan.nf_scalar.to_limbs(), minus_one(p()));
    ASSERT_EQ(outputs_of(plan), v.pub);
    const auto fs = check(plan);
    EXPECT_TRUE(fs.empty()) << describe(fs, 12);
  }
}

}  // namespace
}  // namespace zuv::orchard::circuit
