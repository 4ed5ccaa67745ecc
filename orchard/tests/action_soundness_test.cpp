// The action statement against dishonest provers: one table of witnesses
// that break one clause each, every case laid out by the action circuit and
// (1) refused by the checker, naming the constraint that catches it, and
// (2) proven anyway by the test-only prover and refused by the verifier.
// Across the table every gate of the action circuit fails at least once,
// except those listed with the gadget tests that make them fail.
//
// A second table holds one dishonest prover per copy or constant the
// statement rests on; there the checker must name exactly that copy or
// constant and nothing else (see "copies and constants" below).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "orchard/circuit_action.hpp"
#include "orchard/keys.hpp"
#include "orchard/merkle_path.hpp"
#include "orchard/note.hpp"
#include "orchard/poseidon.hpp"
#include "orchard/poseidon_constants.hpp"
#include "orchard/redpallas.hpp"
#include "orchard/tests/action_cells.hpp"
#include "orchard/tests/action_coverage.hpp"
#include "orchard/tests/action_support.hpp"
#include "orchard/tests/circuit_support.hpp"
#include "orchard/value_commitment.hpp"
#include "zk/checker.hpp"
#include "zk/params.hpp"
#include "zk/proof_layout.hpp"
#include "zk/testing.hpp"
#include "zk/verifier.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Fq;
using pasta::Limbs;
using pasta::PallasPoint;

namespace {

// ---- an honest action whose every encoded element has a second encoding ----

// Below 2^254 - t_p, so x + p still fits the 255 bits the circuit decomposes.
bool small(const Fp& x) { return x.to_limbs()[3] < 0x3fffffffffffffffULL; }
Fp small_fp(Rng& rng) {
  Limbs l = orchard::testing::random_fp(rng).to_limbs();
  l[3] &= 0x0fffffffffffffffULL;
  return Fp::from_limbs_reduced(l);
}
AffinePoint point_of(const PallasPoint& p) { return AffinePoint::of(p); }
bool small_point(const AffinePoint& p) { return small(p.x) && small(p.y); }

struct Honest {
  ActionValues values;
  ActionPlan plan;
};

// Keys, address and notes chosen so that x + p exists for every coordinate
// and field element the commitments encode; the public inputs are what the
// native code computes for them.
Honest make_honest() {
  auto rng = orchard::testing::seeded(57);
  ActionValues v;
  v.nk = small_fp(rng);
  PallasPoint ak;
  for (std::uint64_t i = 1;; ++i) {
    ak = spend_auth_base().mul(Fq::from_u64(1000 + i));
    if (small(point_of(ak).x)) break;
  }
  v.ak = point_of(ak);
  std::optional<Fq> ivk;
  while (!ivk) {
    v.rivk = orchard::testing::random_fq(rng);
    ivk = commit_ivk(v.ak.x, v.nk, v.rivk);
  }
  PallasPoint g_d, pk_d;
  for (std::uint64_t i = 1;; ++i) {
    g_d = PallasPoint::generator().mul(Fq::from_u64(7 * i + 3));
    pk_d = g_d.mul(*ivk);
    if (small_point(point_of(g_d)) && small_point(point_of(pk_d))) break;
  }
  v.g_d_old = v.g_d_new = point_of(g_d);
  v.pk_d_old = v.pk_d_new = point_of(pk_d);
  v.v_old = 9;
  v.v_new = 4;
  v.rho_old = small_fp(rng);
  v.rcm_old = orchard::testing::random_fq(rng);
  PallasPoint cm;
  Fp nf;
  for (;;) {  // psi_old such that the nullifier's scalar and the nullifier itself are small
    v.psi_old = small_fp(rng);
    cm = *note_commitment(g_d, pk_d, v.v_old, v.rho_old, v.psi_old, v.rcm_old);
    nf = derive_nullifier(v.nk, v.rho_old, v.psi_old, cm);
    if (small(poseidon_hash(v.nk, v.rho_old) + v.psi_old) && small(nf)) break;
  }
  MerklePath path;
  path.position = 0x9a3c5e71;
  for (auto& s : path.siblings) s = orchard::testing::random_fp(rng);
  for (std::size_t l = 0; l < kPathLevels; ++l) v.path[l] = path.siblings[l];
  v.position = path.position;
  v.alpha = orchard::testing::random_fq(rng);
  v.psi_new = small_fp(rng);
  v.rcm_new = orchard::testing::random_fq(rng);
  v.rcv = orchard::testing::random_fq(rng);

  v.pub[kAnchor] = path.root(cm.extract());
  const AffinePoint cv = point_of(value_commit(Fq::from_u64(v.v_old) - Fq::from_u64(v.v_new), v.rcv));
  v.pub[kCvX] = cv.x;
  v.pub[kCvY] = cv.y;
  v.pub[kNf] = nf;
  const AffinePoint rk = point_of(randomize_verification_key(ak, v.alpha));
  v.pub[kRkX] = rk.x;
  v.pub[kRkY] = rk.y;
  v.pub[kCmx] = note_commitment(g_d, pk_d, v.v_new, nf, v.psi_new, v.rcm_new)->extract();
  v.pub[kEnableSpends] = v.pub[kEnableOutputs] = Fp::one();
  return {v, plan_action(v)};
}

const Honest& honest() {
  static const Honest h = make_honest();
  return h;
}

// ---- what a case expects the checker to name ----

using testing::ActionCells;
using Ends = std::function<std::vector<Cell>(const ActionCells&)>;

struct Want {
  enum class Kind { gate, copy_in, constant_in, public_input };
  Kind kind;
  std::string gate, constraint;  // gate; region for copy_in and constant_in
  std::size_t row = 0;           // public_input
  Ends ends;                     // copy_in: the statement's own cells the broken copy starts from
  std::string describe() const {
    switch (kind) {
      case Kind::gate:
        return "gate " + gate + " / " + constraint;
      case Kind::copy_in:
        return "a copy from the statement's own cell into region " + gate;
      case Kind::constant_in:
        return "a constant of region " + gate;
      case Kind::public_input:
        return "the copy of public input " + std::to_string(row);
    }
    return "";
  }
};
Want gate(std::string g, std::string c) { return {Want::Kind::gate, std::move(g), std::move(c), 0, nullptr}; }
// A broken copy whose one end is in the gadget's region and whose other end is
// one of `ends`: the action's values and inputs, a witnessed point or a
// gadget output the statement hands on.
Want copy_in(std::string region, Ends ends) { return {Want::Kind::copy_in, std::move(region), "", 0, std::move(ends)}; }
Want constant_in(std::string region) { return {Want::Kind::constant_in, std::move(region), "", 0, nullptr}; }
Want public_input(std::size_t row) { return {Want::Kind::public_input, "", "", row, nullptr}; }

bool in_region(const zk::Assignment& asg, const Cell& c, const std::string& name) {
  const auto r = asg.region_of(c.column, c.row);
  return r && asg.region_name(*r) == name;
}

bool matches(const ActionCells& cells, const zk::Failure& f, const Want& w) {
  const zk::Assignment& asg = cells.asg();
  switch (w.kind) {
    case Want::Kind::gate:
      return f.kind == zk::Failure::Kind::gate && f.gate == w.gate && f.constraint == w.constraint;
    case Want::Kind::copy_in: {
      if (f.kind != zk::Failure::Kind::copy || f.cells.size() != 2) return false;
      const auto ends = w.ends(cells);
      for (int i = 0; i < 2; ++i)
        if (in_region(asg, f.cells[i], w.gate) && std::ranges::count(ends, f.cells[1 - i]) > 0) return true;
      return false;
    }
    case Want::Kind::constant_in:
      if (f.kind != zk::Failure::Kind::copy || f.cells.size() != 2) return false;
      for (int i = 0; i < 2; ++i)
        if (in_region(asg, f.cells[i], w.gate) && f.cells[1 - i].column.kind == zk::ColumnKind::fixed) return true;
      return false;
    case Want::Kind::public_input:
      if (f.kind != zk::Failure::Kind::copy) return false;
      for (const Cell& c : f.cells)
        if (c.column.kind == zk::ColumnKind::instance && c.row == w.row) return true;
      return false;
  }
  return false;
}

// The statement's own cells, as ends of copies.
Ends point(ActionCells::Point p) {
  return [p](const ActionCells& c) { return std::vector<Cell>{c.point_x(p), c.point_y(p)}; };
}
Ends sum(ActionCells::Sum s) {
  return [s](const ActionCells& c) { return std::vector<Cell>{c.sum_x(s), c.sum_y(s)}; };
}
Ends one(Cell (ActionCells::*cell)() const) {
  return [cell](const ActionCells& c) { return std::vector<Cell>{(c.*cell)()}; };
}
Ends nf_cell() {
  return [](const ActionCells& c) { return std::vector<Cell>{c.sum_x(ActionCells::nf_sum)}; };
}

// ---- recomputing what follows a changed witness ----

// The nullifier from plan.nf_scalar as given, and the new note's commitment
// over it; the public nf and cmx follow.
void nullifier_from_scalar(ActionPlan& p, const Limbs& scalar) {
  p.nf_mul = fixed_base_witness(FixedBaseId::nullifier_k, scalar);
  p.nf_canon = base_field_canon_witness(scalar);
  p.nf_add = complete_add_witness(p.nf_mul.last.r, p.note_old.sum.r);
  NoteCommitInputs in = p.note_new.in;
  in.rho = p.nf_add.r.x.to_limbs();
  p.note_new = note_commit_witness(in);
}
void value_commitment_from_parts(ActionPlan& p) {
  p.cv_add = complete_add_witness({p.cv_v_mul.last.r.x, p.sign * p.cv_v_mul.last.r.y}, p.cv_r_mul.last.r);
}
// The public inputs the dishonest prover claims: what its own witness computes.
void claim_outputs(ActionPlan& p) { p.pub = outputs_of(p); }

struct Case {
  std::string why;
  std::function<void(ActionValues&)> values;  // before planning
  std::function<void(ActionPlan&)> plan;      // after planning
  Want want;
};

Limbs plus_p_limbs(const Limbs& x) { return add256(x, Fp::modulus); }
Limbs plus_one(Limbs x) { return add256(x, from_u64(1)); }

std::vector<Case> note_commit_cases(bool old_note) {
  const std::string tag = old_note ? "left" : "right";
  const std::string g = "note-commit " + tag + " ";
  const std::string which = old_note ? "old note: " : "new note: ";
  const std::string nc = "note commitment decomposition";
  // Changes the note's commitment inputs only; the cells the statement
  // gives it keep their values.
  auto commit_inputs = [old_note](std::function<void(NoteCommitInputs&)> change, bool claim = true) {
    return [old_note, change, claim](ActionPlan& p) {
      NoteCommitWitness& w = old_note ? p.note_old : p.note_new;
      NoteCommitInputs in = w.in;
      change(in);
      w = note_commit_witness(in);
      if (claim) claim_outputs(p);
    };
  };
  const AffinePoint other = AffinePoint::of(PallasPoint::generator().mul(Fq::from_u64(99)));
  std::vector<Case> cases = {
      {which + "commitment to another g_d", nullptr, commit_inputs([other](NoteCommitInputs& in) {
         in.gd_x = other.x.to_limbs();
         in.gd_y = other.y.to_limbs();
         in.gd_sign = other.y.is_odd();
       }),
       copy_in(nc, point(old_note ? ActionCells::g_d_old : ActionCells::g_d_new))},
      {which + "commitment to another pk_d", nullptr, commit_inputs([other](NoteCommitInputs& in) {
         in.pkd_x = other.x.to_limbs();
         in.pkd_y = other.y.to_limbs();
         in.pkd_sign = other.y.is_odd();
       }),
       copy_in(nc, point(old_note ? ActionCells::pk_d_old : ActionCells::pk_d_new))},
      {which + "commitment to another value", nullptr,
       commit_inputs([](NoteCommitInputs& in) { in.v = plus_one(in.v); }),
       copy_in(nc, one(old_note ? &ActionCells::v_old : &ActionCells::v_new))},
      {which + (old_note ? "commitment to another rho" : "rho_new is not the nullifier cell"), nullptr,
       commit_inputs([](NoteCommitInputs& in) { in.rho = plus_one(in.rho); }),
       copy_in(nc, old_note ? one(&ActionCells::rho_old) : nf_cell())},
      {which + "commitment to another psi", nullptr,
       commit_inputs([](NoteCommitInputs& in) { in.psi = plus_one(in.psi); }),
       copy_in(nc, one(old_note ? &ActionCells::psi_old : &ActionCells::psi_new))},
      {which + "x(g_d) encoded as x + p", nullptr,
       commit_inputs([](NoteCommitInputs& in) { in.gd_x = plus_p_limbs(in.gd_x); }),
       gate(g + "x(g_d)", "top bit bounds a below t_p")},
      {which + "x(pk_d) encoded as x + p", nullptr,
       commit_inputs([](NoteCommitInputs& in) { in.pkd_x = plus_p_limbs(in.pkd_x); }),
       gate(g + "x(pk_d)", "top bit bounds b_3 c below t_p")},
      {which + "rho encoded as rho + p", nullptr,
       commit_inputs([](NoteCommitInputs& in) { in.rho = plus_p_limbs(in.rho); }),
       gate(g + "rho", "top bit bounds e_1 f below t_p")},
      {which + "psi encoded as psi + p", nullptr,
       commit_inputs([](NoteCommitInputs& in) { in.psi = plus_p_limbs(in.psi); }),
       gate(g + "psi", "top bit bounds g_1 g_2 below t_p")},
      {which + "y(pk_d) encoded as y + p, its low bit hashed", nullptr, commit_inputs([](NoteCommitInputs& in) {
         in.pkd_y = plus_p_limbs(in.pkd_y);
         in.pkd_sign = !in.pkd_sign;
       }),
       gate(g + "y", "top bit bounds j below t_p")},
      {which + "the y bit of g_d flipped", nullptr,
       commit_inputs([](NoteCommitInputs& in) { in.gd_sign = !in.gd_sign; }), gate(g + "y", "decomposition")},
      {which + "the y bit of pk_d flipped", nullptr,
       commit_inputs([](NoteCommitInputs& in) { in.pkd_sign = !in.pkd_sign; }), gate(g + "y", "decomposition")},
      // A value of 2^64 + v in the cell: the message has 64 bits for it.
      {which + "a value of 2^64 + v", nullptr,
       [old_note](ActionPlan& p) {
         Fp& cell = old_note ? p.v_old : p.v_new;
         cell += pow2(64);
         NoteCommitWitness& w = old_note ? p.note_old : p.note_new;
         NoteCommitInputs in = w.in;
         in.v = add256(in.v, Limbs{0, 1, 0, 0});
         w = note_commit_witness(in);
         claim_outputs(p);
       },
       gate(g + "value", "decomposition")},
  };
  return cases;
}

std::vector<Case> all_cases() {
  const std::string root = "root is the anchor unless v_old = 0";
  std::vector<Case> cases;
  for (unsigned level : {0u, 15u, 16u, 31u})
    cases.push_back({"Merkle sibling at level " + std::to_string(level) + " changed",
                     [level](ActionValues& v) { v.path[level] += Fp::one(); }, nullptr, gate("action", root)});
  cases.push_back({"a position bit flipped", [](ActionValues& v) { v.position ^= 1u << 17; }, nullptr,
                   gate("action", root)});
  cases.push_back({"v_old > 0 under a foreign anchor", [](ActionValues& v) { v.pub[kAnchor] += Fp::one(); }, nullptr,
                   gate("action", root)});

  // The value commitment.
  cases.push_back({"cv with rcv + 1", [](ActionValues& v) { v.rcv += Fq::one(); }, nullptr, public_input(kCvX)});
  auto magnitude = [](std::int64_t delta) {
    return [delta](ActionPlan& p) {
      const std::uint64_t m = p.magnitude.to_limbs()[0] + static_cast<std::uint64_t>(delta);
      p.magnitude = Fp::from_u64(m);
      p.cv_v_mul = fixed_base_short_witness(m);
      value_commitment_from_parts(p);
      claim_outputs(p);
    };
  };
  cases.push_back({"cv for v_old + 1", nullptr, magnitude(1), gate("action", "value balance")});
  cases.push_back({"cv for v_new + 1", nullptr, magnitude(-1), gate("action", "value balance")});
  cases.push_back({"cv with the sign flipped", nullptr,
                   [](ActionPlan& p) {
                     p.sign = -p.sign;
                     value_commitment_from_parts(p);
                     claim_outputs(p);
                   },
                   gate("action", "value balance")});
  cases.push_back({"cv with a magnitude of 2^64", nullptr,
                   [](ActionPlan& p) {
                     p.magnitude = pow2(64);
                     p.cv_v_mul = fixed_base_witness(FixedBaseId::value_commit_v, Limbs{0, 1, 0, 0});
                     value_commitment_from_parts(p);
                     claim_outputs(p);
                   },
                   gate("fixed-base short top window", "window boolean")});
  // sign -1 and magnitude p - (v_old - v_new): the balance holds modulo p, and
  // [-(p - 5)]V is not [5]V. Only the 64-bit bound on the magnitude refuses it.
  cases.push_back({"cv with the magnitude p - (v_old - v_new) and sign -1", nullptr,
                   [](ActionPlan& p) {
                     p.sign = -Fp::one();
                     p.magnitude = -(p.v_old - p.v_new);
                     p.cv_v_mul = fixed_base_witness(FixedBaseId::value_commit_v, p.magnitude.to_limbs());
                     value_commitment_from_parts(p);
                     claim_outputs(p);
                   },
                   constant_in("fixed-base multiplication by a short scalar")});

  // The nullifier.
  auto poseidon_over = [](bool change_nk) {
    return [change_nk](ActionPlan& p) {
      const Fp nk = change_nk ? p.nk + Fp::one() : p.nk, rho = change_nk ? p.rho_old : p.rho_old + Fp::one();
      p.nf_hash = poseidon_witness(nk, rho);
      p.nf_scalar = p.nf_hash.states[kPoseidonRows - 1][0] + p.psi_old;
      nullifier_from_scalar(p, p.nf_scalar.to_limbs());
      claim_outputs(p);
    };
  };
  cases.push_back({"nf with another nk", nullptr, poseidon_over(true), copy_in("poseidon", one(&ActionCells::nk))});
  cases.push_back(
      {"nf with another rho", nullptr, poseidon_over(false), copy_in("poseidon", one(&ActionCells::rho_old))});
  cases.push_back({"nf with another psi", nullptr,
                   [](ActionPlan& p) {
                     p.nf_scalar += Fp::one();
                     nullifier_from_scalar(p, p.nf_scalar.to_limbs());
                     claim_outputs(p);
                   },
                   gate("action", "nf scalar")});
  cases.push_back({"nf with another cm", nullptr,
                   [](ActionPlan& p) {
                     const AffinePoint other = AffinePoint::of(p.note_old.sum.r.to_point().dbl());
                     p.nf_add = complete_add_witness(p.nf_mul.last.r, other);
                     NoteCommitInputs in = p.note_new.in;
                     in.rho = p.nf_add.r.x.to_limbs();
                     p.note_new = note_commit_witness(in);
                     claim_outputs(p);
                   },
                   copy_in("complete addition", sum(ActionCells::cm_old))});
  cases.push_back({"nf with its scalar encoded as scalar + p (a second nullifier)", nullptr,
                   [](ActionPlan& p) {
                     nullifier_from_scalar(p, plus_p_limbs(p.nf_scalar.to_limbs()));
                     claim_outputs(p);
                   },
                   gate("base-field scalar canonicity", "top bit bounds alpha_0 below t_p")});

  // The randomised key.
  cases.push_back({"rk with another alpha", [](ActionValues& v) { v.alpha += Fq::one(); }, nullptr,
                   public_input(kRkX)});
  cases.push_back({"rk from another ak", nullptr,
                   [](ActionPlan& p) {
                     const AffinePoint other = AffinePoint::of(p.ak.to_point().dbl());
                     p.rk_add = complete_add_witness(other, p.rk_mul.last.r);
                     claim_outputs(p);
                   },
                   copy_in("complete addition", point(ActionCells::ak))});

  // The spent note's address.
  cases.push_back({"pk_d is not [ivk] g_d",
                   [](ActionValues& v) { v.pk_d_old = AffinePoint::of(v.pk_d_old.to_point().dbl()); },
                   [](ActionPlan& p) { claim_outputs(p); },
                   copy_in("variable-base complete rounds and last bit", point(ActionCells::pk_d_old))});
  // The incomplete rows run an honest multiplication of another base; the
  // note is then addressed to what that gives (ZIP 257).
  cases.push_back({"pk_d from another base in the incomplete rows only", nullptr,
                   [](ActionPlan& p) {
                     const AffinePoint other = AffinePoint::of(p.g_d_old.to_point().dbl());
                     var_base_incomplete(p.pk_d_mul, other);
                     var_base_rounds(p.pk_d_mul, p.g_d_old);
                     var_base_last_bit(p.pk_d_mul, p.g_d_old);
                     p.pk_d_old = p.pk_d_mul.lsb.r;
                     NoteCommitInputs in = p.note_old.in;
                     in.pkd_x = p.pk_d_old.x.to_limbs();
                     in.pkd_y = p.pk_d_old.y.to_limbs();
                     in.pkd_sign = p.pk_d_old.y.is_odd();
                     p.note_old = note_commit_witness(in);
                     Fp node = p.note_old.sum.r.x;
                     for (unsigned l = 0; l < kPathLevels; ++l) {
                       MerkleLevelWitness& m = p.merkle[l];
                       m = merkle_level_witness(l, node, m.sibling, m.right_child);
                       node = m.hash.result.x;
                     }
                     nullifier_from_scalar(p, p.nf_scalar.to_limbs());
                     claim_outputs(p);
                   },
                   copy_in("variable-base incomplete", point(ActionCells::g_d_old))});
  auto ivk_inputs = [](bool ak) {
    return [ak](ActionPlan& p) {
      CommitIvkInputs in = p.ivk.in;
      (ak ? in.ak : in.nk) = plus_p_limbs(ak ? in.ak : in.nk);
      p.ivk = commit_ivk_witness(in);
    };
  };
  cases.push_back({"x(ak) encoded as ak + p in CommitIvk", nullptr, ivk_inputs(true),
                   gate("commit-ivk canonicity", "ak top bit bounds a below t_p")});
  cases.push_back({"nk encoded as nk + p in CommitIvk", nullptr, ivk_inputs(false),
                   gate("commit-ivk canonicity", "nk top bit bounds b_2 c below t_p")});

  for (bool old_note : {true, false})
    for (auto& c : note_commit_cases(old_note)) cases.push_back(std::move(c));

  // Results written in instead of computed: the prover claims an output and
  // puts it where the gadget's last step leaves its result.
  cases.push_back({"cv written into the final sum", nullptr,
                   [](ActionPlan& p) {
                     p.cv_add.r = AffinePoint::of(p.cv_add.r.to_point().dbl());
                     claim_outputs(p);
                   },
                   gate("complete addition", "x of distinct x")});
  cases.push_back({"the anchor written into the last Merkle hash", nullptr,
                   [](ActionPlan& p) {
                     SinsemillaWitness& w = p.merkle[kPathLevels - 1].hash;
                     w.result = AffinePoint::of(w.result.to_point().dbl());
                     claim_outputs(p);
                   },
                   gate("sinsemilla right step", "lambda2 squared")});
  cases.push_back({"pk_d = [ivk + 1] g_d", nullptr,
                   [](ActionPlan& p) {
                     const Fp ivk = p.pk_d_mul.alpha;
                     p.pk_d_mul = var_base_witness(ivk, p.g_d_old, add256((ivk + Fp::one()).to_limbs(), t_q_limbs()));
                     p.pk_d_mul.alpha = ivk;
                   },
                   gate("variable-base overflow", "recovered scalar")});
  cases.push_back({"nf from windows of another scalar than hash + psi", nullptr,
                   [](ActionPlan& p) {
                     const Fp z0 = p.nf_mul.z[0];
                     p.nf_mul = fixed_base_witness(FixedBaseId::nullifier_k, (p.nf_scalar + Fp::from_u64(8)).to_limbs());
                     p.nf_mul.z[0] = z0;
                     p.nf_add = complete_add_witness(p.nf_mul.last.r, p.note_old.sum.r);
                     NoteCommitInputs in = p.note_new.in;
                     in.rho = p.nf_add.r.x.to_limbs();
                     p.note_new = note_commit_witness(in);
                     claim_outputs(p);
                   },
                   gate("fixed-base window", "window range")});
  cases.push_back({"rk from a window point off the table", nullptr,
                   [](ActionPlan& p) {
                     FixedBaseWitness& w = p.rk_mul;
                     w.m[5] = AffinePoint::of(w.m[5].to_point().dbl());
                     for (std::size_t i = 5; i + 1 < w.m.size(); ++i) {
                       const AffinePoint a = w.acc[i];
                       w.acc[i + 1] = AffinePoint::of(a.to_point() + w.m[i].to_point());
                     }
                     w.last = complete_add_witness(w.m.back(), w.acc.back());
                     p.rk_add = complete_add_witness(p.ak, w.last.r);
                     claim_outputs(p);
                   },
                   gate("fixed-base window", "x from window")});

  // The flags.
  cases.push_back({"v_old > 0 with spends disabled", [](ActionValues& v) { v.pub[kEnableSpends] = Fp::zero(); },
                   nullptr, gate("action", "spends enabled unless v_old = 0")});
  cases.push_back({"v_new > 0 with outputs disabled", [](ActionValues& v) { v.pub[kEnableOutputs] = Fp::zero(); },
                   nullptr, gate("action", "outputs enabled unless v_new = 0")});

  // Points that must be on the curve.
  cases.push_back({"g_d witnessed as (0, 0)", [](ActionValues& v) { v.g_d_old = {}; }, nullptr,
                   gate("witness point", "on curve")});
  cases.push_back({"ak witnessed as (0, 0)", [](ActionValues& v) { v.ak = {}; }, nullptr,
                   gate("witness point", "on curve")});
  return cases;
}

// Gates no case of the statement table reaches: they check the inner
// workings of a gadget (a step of a hash, a window of a multiplication),
// which no change of the statement's inputs can break alone. The gadget tests
// named beside each make every one of their constraints fail.
const std::map<std::string, std::string>& gadget_gates() {
  const std::string range = "CircuitRange.OutOfRangeValuesAndBrokenWitnessesAreRefused";
  const std::string ecc = "CircuitEcc.DishonestWitnessesAndSingleCellChangesFailAndCoverEveryConstraint";
  const std::string sinsemilla = "CircuitSinsemilla.DishonestWitnessesAndSingleCellChangesFailAndCoverEveryConstraint";
  const std::string note = "CircuitNoteCommit.DishonestWitnessesAndSingleCellChangesFailAndCoverEveryConstraint";
  const std::string poseidon = "CircuitPoseidon.DishonestWitnessesAndSingleCellChangesFailAndCoverEveryConstraint";
  static const std::map<std::string, std::string> m = [&] {
    std::map<std::string, std::string> out = {
        {"witness point or identity", "not used by the action circuit; " + ecc},
        {"incomplete addition", ecc},
        {"fixed-base last window", ecc},
        {"fixed-base short sign", ecc},
        {"variable-base double", ecc},
        {"variable-base hi first point", ecc},
        {"variable-base hi step", ecc},
        {"variable-base hi last step", ecc},
        {"variable-base lo first point", ecc},
        {"variable-base lo step", ecc},
        {"variable-base lo last step", ecc},
        {"variable-base complete-round bits", ecc},
        {"variable-base last bit", ecc},
        {"sinsemilla left initial y", sinsemilla},
        {"sinsemilla left step", sinsemilla},
        {"sinsemilla right initial y", sinsemilla},
        {"merkle left swap", sinsemilla},
        {"merkle left decomposition", sinsemilla},
        {"merkle right swap", sinsemilla},
        {"merkle right decomposition", sinsemilla},
        {"poseidon full round", poseidon},
        {"poseidon partial round", poseidon},
    };
    for (unsigned n : kShortCheckBits) out["short range check " + std::to_string(n) + " bits"] = range;
    for (const char* tag : {"left", "right"})
      for (const char* g : {"b", "d", "e", "g", "h"}) out[std::string("note-commit ") + tag + " " + g] = note;
    return out;
  }();
  return m;
}

TEST(ActionSoundness, EachBrokenClauseIsNamedByTheCheckerAndRefusedByTheVerifier) {
  const ActionCircuit& c = ActionCircuit::get();
  const Honest& h = honest();
  {
    // The honest action holds, and the circuit computes what the native code does.
    EXPECT_EQ(outputs_of(h.plan), h.values.pub);
    const ActionAssignment a = c.synthesize(h.plan);
    const auto fs = zk::Checker(c.cs(), *a.asg).check();
    ASSERT_TRUE(fs.empty()) << testing::describe(fs);
  }
  const zk::ProvingKey& pk = action_proving_key();
  const std::size_t length = zk::proof_length(pk.vk, 1);
  auto rng = orchard::testing::seeded(58);
  std::set<std::string> failed_gates;
  std::size_t proven = 0;
  for (const Case& k : all_cases()) {
    ActionValues v = h.values;
    if (k.values) k.values(v);
    ActionPlan p = plan_action(v);
    if (k.plan) k.plan(p);
    const ActionAssignment a = c.synthesize(p);
    ASSERT_FALSE(a.asg->error()) << k.why << ": " << a.asg->error()->message;
    const auto fs = zk::Checker(c.cs(), *a.asg).check();
    const ActionCells cells(a);
    bool named = false;
    for (const auto& f : fs) {
      named = named || matches(cells, f, k.want);
      if (f.kind == zk::Failure::Kind::gate) failed_gates.insert(f.gate);
    }
    EXPECT_TRUE(named) << k.why << ": expected " << k.want.describe() << " among" << testing::describe(fs, 12);

    const auto proof = zk::testing::create_proof_unchecked(zk::Params::get(), pk, std::span(a.asg.get(), 1), rng, length);
    ASSERT_TRUE(proof.has_value()) << k.why << ": " << proof.error().message;
    const std::vector<zk::PublicInputs> inputs = {a.asg->public_inputs()};
    EXPECT_FALSE(zk::verify_proof(zk::Params::get(), pk.vk, inputs, *proof).has_value()) << k.why << ": verified";
    ++proven;
  }
  std::printf("%zu cases proven and refused\n", proven);

  // Coverage: every gate failed somewhere, or is listed with its gadget test.
  std::vector<std::string> missing;
  for (const auto& g : c.cs().gates())
    if (!failed_gates.contains(g.name) && !gadget_gates().contains(g.name)) missing.push_back(g.name);
  std::string list;
  for (const auto& m : missing) list += "\n  " + m;
  EXPECT_TRUE(missing.empty()) << "gates no case made fail and no gadget test is listed for:" << list;
  for (const auto& [gate, suite] : gadget_gates()) {
    EXPECT_FALSE(failed_gates.contains(gate)) << gate << " fails in the table now: take it off the list";
    bool exists = false;
    for (const auto& g : c.cs().gates()) exists = exists || g.name == gate;
    EXPECT_TRUE(exists) << gate << " is not a gate of the action circuit";
  }
}

// ---- copies and constants the statement rests on ----
//
// One dishonest prover per copy or constant: it writes every cell of its own
// layout consistently (downstream values recomputed, the public inputs those
// of its own computation), so that exactly that copy or constant is what
// stands between it and a false statement. The checker must name that copy
// or constant and nothing else; the verifier must refuse the proof.

// The old note addressed to pk_d: its commitment, the path from it, the
// nullifier over it and the new note's rho follow, and the public inputs.
void readdress_old(ActionPlan& p, const AffinePoint& pk_d) {
  p.pk_d_old = pk_d;
  NoteCommitInputs in = p.note_old.in;
  in.pkd_x = pk_d.x.to_limbs();
  in.pkd_y = pk_d.y.to_limbs();
  in.pkd_sign = pk_d.y.is_odd();
  p.note_old = note_commit_witness(in);
}
void path_from(ActionPlan& p, unsigned level, const Fp& node) {
  Fp n = node;
  for (unsigned l = level; l < kPathLevels; ++l) {
    MerkleLevelWitness& m = p.merkle[l];
    m = merkle_level_witness(l, n, m.sibling, m.right_child);
    n = m.hash.result.x;
  }
}
void after_old_note(ActionPlan& p) {
  path_from(p, 0, p.note_old.sum.r.x);
  nullifier_from_scalar(p, p.nf_scalar.to_limbs());
  claim_outputs(p);
}
// pk_d as [ivk]g_d with the variable-base witness as it stands.
void address_from_multiplication(ActionPlan& p) {
  readdress_old(p, p.pk_d_mul.lsb.r);
  after_old_note(p);
}

// The doubling row's A = [2]P along the tangent, or along `slope` when
// given: sets the row's slope and y, returns A for the steps.
AffinePoint doubled(VarBaseWitness& w, const AffinePoint& p, const std::optional<Fp>& slope = std::nullopt) {
  const Fp two = Fp::from_u64(2), three = Fp::from_u64(3);
  w.lambda_double = slope ? *slope : three * p.x.square() * (two * p.y).inverse();
  AffinePoint a;
  a.x = w.lambda_double.square() - two * p.x;
  a.y = w.lambda_double * (p.x - a.x) - p.y;
  w.y_a254 = a.y;
  return a;
}

// The incomplete rows of a variable-base multiplication from the point A
// the doubling row hands over (w.y_a254 left as the caller sets it), each
// step adding (x_T, (2 k - 1) y_T) for the digit k its running sum gives
// (z_i - 2 z_(i+1), which may be 2: algebra only, the points need not be on
// the curve), with T' for the lo half's last row when
// given; at bit `at` one value of the step is one more (1: its l1, l2 from
// it; 2: its result's x, y along l2; 3: its result's y), and with
// `lo_start_y` the lo half starts from y one more than the hi half ends at
// (`lo_start_x`: x one more).
void incomplete_from(VarBaseWitness& w, const AffinePoint& t, AffinePoint a, unsigned at = 0, int tweak = 0,
                     bool lo_start_y = false, const AffinePoint* t_last_row = nullptr, bool lo_start_x = false) {
  const Fp two = Fp::from_u64(2);
  for (unsigned i = 254; i >= 4; --i) {
    const AffinePoint& tt = t_last_row && i == 4 ? *t_last_row : t;
    if (i == 129 && lo_start_y) a.y += Fp::one();
    if (i == 129 && lo_start_x) a.x += Fp::one();
    w.x_a[i] = a.x;
    const Fp k = w.z[i] - two * w.z[i + 1];
    const Fp y_p = (two * k - Fp::one()) * tt.y;
    Fp l1 = (a.y - y_p) * (a.x - tt.x).inverse();
    if (i == at && tweak == 1) l1 += Fp::one();
    const Fp x_r = l1.square() - a.x - tt.x;
    const Fp l2 = two * a.y * (a.x - x_r).inverse() - l1;
    Fp x = l2.square() - a.x - x_r;
    if (i == at && tweak == 2) x += Fp::one();
    Fp y = l2 * (a.x - x) - a.y;
    if (i == at && tweak == 3) y += Fp::one();
    a = {x, y};
    w.lambda1[i] = l1;
    w.lambda2[i] = l2;
    if (i == 130) w.a_hi_out = a;
  }
  w.a_lo_out = a;
}

// The incomplete rows of [alpha]g_d with the first row doubling g_d and the
// other rows adding +-t, as the loop would without the row-1 copy of the base.
void incomplete_from_g_d_then(VarBaseWitness& w, const AffinePoint& g_d, const AffinePoint& t) {
  var_base_incomplete(w, t);
  incomplete_from(w, t, doubled(w, g_d));
}

// The scalars (c_g, c_t) with result [c_g]g_d + [c_t]T when row 0 doubles g_d,
// the loop adds +-T and the complete rounds and the last bit use g_d.
std::pair<Fq, Fq> split_result(const Limbs& k) {
  Fq cg = Fq::from_u64(2), ct = Fq::zero();
  for (unsigned i = 254; i >= 4; --i) {
    cg = cg + cg;
    ct = ct + ct + (bit(k, i) ? Fq::one() : -Fq::one());
  }
  for (unsigned i = 3; i >= 1; --i) {
    cg = cg + cg + (bit(k, i) ? Fq::one() : -Fq::one());
    ct = ct + ct;
  }
  if (!bit(k, 0)) cg = cg - Fq::one();
  return {cg, ct};
}

using testing::omega;

struct CopyCase {
  std::string why;
  std::function<void(ActionValues&)> values;                // before planning
  std::function<void(ActionPlan&)> plan;                    // after planning
  std::function<void(zk::Assignment&, const ActionCells&)> cells;  // after laying out
  // The broken copies (either order) and constants: exactly these must fail.
  std::function<std::vector<std::pair<Cell, Cell>>(const ActionCells&)> copies;
  std::function<std::vector<Cell>(const ActionCells&)> constants;
};

using Pairs = std::vector<std::pair<Cell, Cell>>;

std::vector<CopyCase> copy_cases() {
  using C = ActionCells;
  const std::string inc = "variable-base incomplete", rounds = "variable-base complete rounds and last bit";
  const std::string ivk = "commit-ivk canonicity", nc = "note commitment decomposition";
  auto pair = [](auto from, auto to) {
    return [from, to](const C& c) { return Pairs{{from(c), to(c)}}; };
  };
  std::vector<CopyCase> cases;

  // ZIP 257: row 0 doubles g_d, rows 1-126 add another base T chosen so that
  // the result is a victim's pk_d = [ivk_v]g_d: the prover spends the
  // victim's note with its own ivk.
  cases.push_back(
      {"the base into incomplete row 1: another owner's pk_d", nullptr,
       [](ActionPlan& p) {
         const PallasPoint g_d = p.g_d_old.to_point();
         const PallasPoint victim = g_d.mul(Fq::from_u64(0x5eed));
         VarBaseWitness& w = p.pk_d_mul;
         const auto [cg, ct] = split_result(w.k);
         const AffinePoint t = AffinePoint::of((victim + g_d.mul(-cg)).mul(ct.inverse()));
         incomplete_from_g_d_then(w, p.g_d_old, t);
         var_base_rounds(w, p.g_d_old);
         var_base_last_bit(w, p.g_d_old);
         ASSERT_EQ(w.lsb.r, AffinePoint::of(victim));
         address_from_multiplication(p);
       },
       [](zk::Assignment& asg, const C& c) {  // row 0 holds g_d itself
         const std::size_t r = c.region("variable-base incomplete");
         asg.set(c.at(r, 0, 0), asg.value(c.point_x(C::g_d_old)));
         asg.set(c.at(r, 1, 0), asg.value(c.point_y(C::g_d_old)));
       },
       [inc](const C& c) {
         return Pairs{{c.point_x(C::g_d_old), c.at(inc, 0, 0, 1)}, {c.point_y(C::g_d_old), c.at(inc, 0, 1, 1)}};
       },
       nullptr});
  // The complete rounds and the last bit with another base: the result moves.
  const AffinePoint other_base = AffinePoint::of(PallasPoint::generator().mul(Fq::from_u64(0xba5e)));
  cases.push_back({"the base into the complete rounds", nullptr,
                   [other_base](ActionPlan& p) {
                     var_base_rounds(p.pk_d_mul, other_base);
                     var_base_last_bit(p.pk_d_mul, p.g_d_old);
                     address_from_multiplication(p);
                   },
                   nullptr,
                   [rounds](const C& c) {
                     return Pairs{{c.point_x(C::g_d_old), c.at(rounds, 0, 0, 0)},
                                  {c.point_x(C::g_d_old), c.at(rounds, 0, 0, 2)},
                                  {c.point_x(C::g_d_old), c.at(rounds, 0, 0, 4)},
                                  {c.point_y(C::g_d_old), c.at("variable-base bits", 0, 0, 0)}};
                   },
                   nullptr});
  // -T is added in the last bit only for an even k: rivk chosen so.
  cases.push_back({"the base into the last-bit row",
                   [](ActionValues& v) {
                     for (;;) {
                       v.rivk += Fq::one();
                       const auto ivk = commit_ivk(v.ak.x, v.nk, v.rivk);
                       if (!ivk) continue;
                       const Fp alpha = Fp::from_limbs_reduced(ivk->to_limbs());
                       if (bit(add256(alpha.to_limbs(), t_q_limbs()), 0)) continue;
                       v.pk_d_old = AffinePoint::of(v.g_d_old.to_point().mul(*ivk));
                       return;
                     }
                   },
                   [other_base](ActionPlan& p) {
                     var_base_last_bit(p.pk_d_mul, other_base);
                     address_from_multiplication(p);
                   },
                   nullptr,
                   [rounds](const C& c) {
                     return Pairs{{c.point_x(C::g_d_old), c.at(rounds, 0, 0, 7)},
                                  {c.point_y(C::g_d_old), c.at(rounds, 0, 1, 7)}};
                   },
                   nullptr});
  // pk_d_old may differ from [ivk]g_d in one coordinate only by a point on the
  // curve: (x, -y) is -pk_d, (w x, y) is [lambda]pk_d.
  cases.push_back({"y([ivk]g_d) into pk_d_old: the note of -pk_d", nullptr,
                   [](ActionPlan& p) {
                     readdress_old(p, {p.pk_d_old.x, -p.pk_d_old.y});
                     after_old_note(p);
                   },
                   nullptr,
                   pair([rounds](const C& c) { return c.at(rounds, 0, 3, 7); },
                        [](const C& c) { return c.point_y(C::pk_d_old); }),
                   nullptr});
  cases.push_back({"x([ivk]g_d) into pk_d_old: the note of [lambda]pk_d", nullptr,
                   [](ActionPlan& p) {
                     readdress_old(p, {omega() * p.pk_d_old.x, p.pk_d_old.y});
                     after_old_note(p);
                   },
                   nullptr,
                   pair([rounds](const C& c) { return c.at(rounds, 0, 2, 7); },
                        [](const C& c) { return c.point_x(C::pk_d_old); }),
                   nullptr});
  // z_255 = -1/2 shifts every running sum by -2^(254-j): k' = alpha + t_q +
  // 2^254 passes the overflow row (z_254 = 0 reads as k_254 = 0) and
  // [2^254 + k']g_d = [ivk - t_q]g_d.
  cases.push_back({"z_255 = 0: pk_d = [ivk - t_q]g_d", nullptr,
                   [](ActionPlan& p) {
                     const Fp alpha = p.pk_d_mul.alpha;
                     const Limbs k = add256(add256(alpha.to_limbs(), t_q_limbs()), Limbs{0, 0, 0, 1ULL << 62});
                     ASSERT_FALSE(bit(k, 255)) << "this ivk leaves no room for the shift";
                     VarBaseWitness w = var_base_witness(alpha, p.g_d_old, k);
                     const Fp half = Fp::from_u64(2).inverse();
                     for (unsigned j = 0; j <= 255; ++j) w.z[j] -= pow2(255 - j) * half;
                     w.s = alpha;
                     w.eta = w.z[130].is_zero() ? Fp::zero() : w.z[130].inverse();
                     ASSERT_EQ(w.lsb.r,
                               AffinePoint::of(p.g_d_old.to_point().mul(Fq::from_limbs_reduced(alpha.to_limbs()) -
                                                                        Fq::from_limbs_reduced(t_q_limbs()))));
                     p.pk_d_mul = w;
                     address_from_multiplication(p);
                   },
                   nullptr, nullptr, [inc](const C& c) { return std::vector<Cell>{c.at(inc, 0, 2, 1)}; }});
  // z_22 = M / 2^66 with windows of 0: z_0 = M, the value balance holds for
  // v_new = v_old + M, and cv commits to nothing but rcv.
  cases.push_back({"z_22 = 0: a value commitment to 0 for v_new - v_old = M",
                   [](ActionValues& v) { v.v_new = v.v_old + 1000000000000ULL; },
                   [](ActionPlan& p) {
                     FixedBaseWitness w = fixed_base_short_witness(0);
                     Fp eighth_w = Fp::one();
                     const Fp eighth = Fp::from_u64(8).inverse();
                     for (Fp& z : w.z) {
                       z = p.magnitude * eighth_w;
                       eighth_w *= eighth;
                     }
                     p.cv_v_mul = w;
                     value_commitment_from_parts(p);
                     claim_outputs(p);
                   },
                   nullptr, nullptr,
                   [](const C& c) {
                     const std::size_t r = c.region("fixed-base multiplication by a short scalar");
                     return std::vector<Cell>{c.at(r, 9, c.last(r) - c.start(r))};
                   }});
  // Inputs a gadget would otherwise take as it likes.
  cases.push_back({"nk into Poseidon: a second nullifier from Poseidon(nk + 1, rho)", nullptr,
                   [](ActionPlan& p) {
                     p.nf_hash = poseidon_witness(p.nk + Fp::one(), p.rho_old);
                     p.nf_scalar = p.nf_hash.states[kPoseidonRows - 1][0] + p.psi_old;
                     nullifier_from_scalar(p, p.nf_scalar.to_limbs());
                     claim_outputs(p);
                   },
                   nullptr,
                   pair([](const C& c) { return c.nk(); }, [](const C& c) { return c.at("poseidon", 0, 6, 0); }),
                   nullptr});
  cases.push_back({"psi_old into the old NoteCommit: a second nullifier from psi + 1", nullptr,
                   [](ActionPlan& p) {
                     p.psi_old += Fp::one();
                     p.nf_scalar += Fp::one();
                     nullifier_from_scalar(p, p.nf_scalar.to_limbs());
                     claim_outputs(p);
                   },
                   nullptr,
                   pair([](const C& c) { return c.psi_old(); }, [nc](const C& c) { return c.at(nc, 0, 0, 15); }),
                   nullptr});
  cases.push_back({"v_old into the old NoteCommit: a note of 0 spent as 10^12",
                   [](ActionValues& v) { v.v_old = 1000000000000ULL; },
                   [](ActionPlan& p) {
                     NoteCommitInputs in = p.note_old.in;
                     in.v = Limbs{};
                     p.note_old = note_commit_witness(in);
                     after_old_note(p);
                   },
                   nullptr,
                   pair([](const C& c) { return c.v_old(); }, [nc](const C& c) { return c.at(nc, 0, 0, 12); }),
                   nullptr});
  auto commit_ivk_over = [](bool ak) {
    return [ak](ActionPlan& p) {
      CommitIvkInputs in = p.ivk.in;
      if (ak) in.ak = AffinePoint::of(p.ak.to_point().dbl()).x.to_limbs();
      else in.nk = (p.nk + Fp::one()).to_limbs();
      p.ivk = commit_ivk_witness(in);
      p.pk_d_mul = var_base_witness(p.ivk.sum.r.x, p.g_d_old);
      address_from_multiplication(p);
    };
  };
  cases.push_back({"x(ak) into CommitIvk: an address of another ak", nullptr, commit_ivk_over(true), nullptr,
                   pair([](const C& c) { return c.point_x(C::ak); }, [ivk](const C& c) { return c.at(ivk, 0, 0, 0); }),
                   nullptr});
  cases.push_back({"nk into CommitIvk: an address of another nk", nullptr, commit_ivk_over(false), nullptr,
                   pair([](const C& c) { return c.nk(); }, [ivk](const C& c) { return c.at(ivk, 0, 0, 1); }),
                   nullptr});
  cases.push_back({"ivk into the variable-base multiplication: pk_d = [ivk + 1]g_d", nullptr,
                   [](ActionPlan& p) {
                     p.pk_d_mul = var_base_witness(p.ivk.sum.r.x + Fp::one(), p.g_d_old);
                     address_from_multiplication(p);
                   },
                   nullptr,
                   pair([](const C& c) { return c.sum_x(C::ivk_sum); },
                        [](const C& c) { return c.at("variable-base overflow", 0, 0, 0); }),
                   nullptr});
  cases.push_back({"the nf scalar into the fixed-base z_0: nf = [scalar + 1]K + cm", nullptr,
                   [](ActionPlan& p) {
                     nullifier_from_scalar(p, (p.nf_scalar + Fp::one()).to_limbs());
                     claim_outputs(p);
                   },
                   nullptr,
                   pair([](const C& c) { return c.nf_scalar(); },
                        [](const C& c) {
                          return c.at("fixed-base multiplication by a base-field element", 0, 9, 0);
                        }),
                   nullptr});
  cases.push_back({"x(cm_old) into Merkle level 0: the path of another leaf", nullptr,
                   [](ActionPlan& p) {
                     path_from(p, 0, p.note_old.sum.r.x + Fp::one());
                     claim_outputs(p);
                   },
                   nullptr,
                   pair([](const C& c) { return c.sum_x(C::cm_old); },
                        [](const C& c) { return c.at("merkle swap", 0, 0, 0); }),
                   nullptr});
  cases.push_back({"level 7's parent into level 8's node: a path that jumps", nullptr,
                   [](ActionPlan& p) {
                     path_from(p, 8, p.merkle[7].hash.result.x + Fp::one());
                     claim_outputs(p);
                   },
                   nullptr,
                   pair(
                       [](const C& c) {
                         const std::size_t h = c.region("merkle swap", 7) + 1;
                         return c.at(h, 0, c.last(h) - c.start(h));
                       },
                       [](const C& c) { return c.at("merkle swap", 8, 0, 0); }),
                   nullptr});
  return cases;
}

bool same_pair(const zk::Failure& f, const std::pair<Cell, Cell>& p) {
  return f.cells.size() == 2 && ((f.cells[0] == p.first && f.cells[1] == p.second) ||
                                 (f.cells[0] == p.second && f.cells[1] == p.first));
}
bool constant_of(const zk::Failure& f, const Cell& c) {
  return f.cells.size() == 2 && ((f.cells[0] == c && f.cells[1].column.kind == zk::ColumnKind::fixed) ||
                                 (f.cells[1] == c && f.cells[0].column.kind == zk::ColumnKind::fixed));
}

TEST(ActionSoundness, EachCopyAndConstantTheStatementRestsOnStopsAProverAlone) {
  const ActionCircuit& c = ActionCircuit::get();
  const Honest& h = honest();
  const zk::ProvingKey& pk = action_proving_key();
  const std::size_t length = zk::proof_length(pk.vk, 1);
  auto rng = orchard::testing::seeded(59);
  std::size_t proven = 0;
  for (const CopyCase& k : copy_cases()) {
    SCOPED_TRACE(k.why);
    ActionValues v = h.values;
    if (k.values) k.values(v);
    ActionPlan p = plan_action(v);
    k.plan(p);
    if (::testing::Test::HasFatalFailure()) return;
    const ActionAssignment a = c.synthesize(p);
    ASSERT_FALSE(a.asg->error()) << a.asg->error()->message;
    const ActionCells cells(a);
    if (k.cells) k.cells(*a.asg, cells);
    const Pairs copies = k.copies ? k.copies(cells) : Pairs{};
    const std::vector<Cell> constants = k.constants ? k.constants(cells) : std::vector<Cell>{};
    const auto fs = zk::Checker(c.cs(), *a.asg).check();
    // Exactly the named copies and constants fail, each of them.
    for (const auto& f : fs) {
      bool named = f.kind == zk::Failure::Kind::copy;
      if (named) {
        named = std::ranges::any_of(copies, [&](const auto& x) { return same_pair(f, x); }) ||
                std::ranges::any_of(constants, [&](const Cell& x) { return constant_of(f, x); });
      }
      EXPECT_TRUE(named) << "also failed: " << f.message;
    }
    for (const auto& x : copies)
      EXPECT_TRUE(std::ranges::any_of(fs, [&](const zk::Failure& f) { return same_pair(f, x); }))
          << "the copy " << zk::cell_name(c.cs(), x.first) << " ~ " << zk::cell_name(c.cs(), x.second)
          << " did not fail";
    for (const Cell& x : constants)
      EXPECT_TRUE(std::ranges::any_of(fs, [&](const zk::Failure& f) { return constant_of(f, x); }))
          << "the constant at " << zk::cell_name(c.cs(), x) << " did not fail";

    const auto proof = zk::testing::create_proof_unchecked(zk::Params::get(), pk, std::span(a.asg.get(), 1), rng, length);
    ASSERT_TRUE(proof.has_value()) << proof.error().message;
    const std::vector<zk::PublicInputs> inputs = {a.asg->public_inputs()};
    EXPECT_FALSE(zk::verify_proof(zk::Params::get(), pk.vk, inputs, *proof).has_value()) << "verified";
    ++proven;
  }
  std::printf("%zu cases proven and refused\n", proven);
}

// ---- constraint coverage ----
//
// Every constraint of the action circuit, named by where it comes from: each
// polynomial of each gate, each lookup, and each place that makes a copy or
// ties a cell to a constant or a public input. The left and right chips are
// one piece of code configured twice: their gates and places count once. A
// copy is made by the cell the layout code writes (the second of the pair;
// the first is what it copies from, which may be laid out before or after
// it: a range check's running sum copied back into the row that asked for
// it); its place is named by that cell: its region (a range check's without
// the caller's name), its column within its lane and the gates its region
// enables on that row (or, failing that, on the row before), and, when the
// source is a constant or a public input, that; a place repeated over rows
// or levels is one constraint. A constraint is covered when some dishonest
// witness breaks it and nothing else: then it alone stands between that
// prover and what it claims.
class ConstraintNames {
 public:
  ConstraintNames(const zk::ConstraintSystem& cs, const zk::Assignment& asg) : cs_(cs), asg_(asg) {}

  std::string gate(const std::string& g, const std::string& c) const { return "gate " + without_lane(g) + " / " + c; }
  std::string lookup(const std::string& l) const { return "lookup " + without_lane(l); }
  // copy_with_value and the region's copies from an instance or a constant
  // put the source first; a constant or a public input is always the source.
  std::string copy(const Cell& a, const Cell& b) const {
    const bool swap = b.column.kind != zk::ColumnKind::advice;
    const Cell& made = swap ? a : b;
    const Cell& source = swap ? b : a;
    std::string s = "copy into " + end(made);
    if (source.column.kind == zk::ColumnKind::fixed) s += " from a constant";
    if (source.column.kind == zk::ColumnKind::instance) s += " from public input " + std::to_string(source.row);
    return s;
  }
  std::string of(const zk::Failure& f) const {
    switch (f.kind) {
      case zk::Failure::Kind::gate:
        return gate(f.gate, f.constraint);
      case zk::Failure::Kind::lookup:
        return lookup(f.gate);
      case zk::Failure::Kind::copy:
        return copy(f.cells.at(0), f.cells.at(1));
      default:
        return "other: " + f.message;
    }
  }
  // Every constraint of the circuit: gates and lookups from the constraint
  // system, copies and constants from an honest assignment's copy list.
  std::set<std::string> all() const {
    std::set<std::string> out;
    for (const auto& g : cs_.gates())
      for (const auto& c : g.constraints) out.insert(gate(g.name, c.name));
    for (const auto& l : cs_.lookups()) out.insert(lookup(l.name));
    for (const auto& [a, b] : asg_.copies()) out.insert(copy(a, b));
    return out;
  }

 private:
  static std::string without_lane(std::string s) {
    for (const char* tag : {" left", " right"})
      for (std::size_t at; (at = s.find(tag)) != std::string::npos;) s.erase(at, std::string(tag).size());
    return s;
  }
  std::string gates_on(std::size_t region, std::size_t row) const {
    std::string s;
    for (std::uint32_t i = 0; i < cs_.num_selectors(); ++i) {
      const zk::Selector sel{i};
      if (row < asg_.n() && asg_.selector_enabled(sel, row) && asg_.region_of(sel, row) == region)
        s += (s.empty() ? "" : ",") + without_lane(cs_.name_of(sel));
    }
    return s;
  }
  std::string end(const Cell& c) const {
    if (c.column.kind == zk::ColumnKind::instance) return "public input " + std::to_string(c.row);
    if (c.column.kind == zk::ColumnKind::fixed) return "a constant";
    const auto region = asg_.region_of(c.column, c.row);
    if (!region) return "unowned a" + std::to_string(c.column.index);
    std::string name = asg_.region_name(*region);
    if (const auto at = name.find("range check "); at != std::string::npos) name = name.substr(0, at + 11);
    // The Sinsemilla lanes: a0-a4 and a5-a9 are the same chip's columns.
    const bool lane = name == "sinsemilla hash" || name == "merkle swap" || name == "merkle decomposition" ||
                      name == "note commitment decomposition";
    const std::uint32_t col = lane && c.column.index < 10 ? c.column.index % 5 : c.column.index;
    std::string gates = gates_on(*region, c.row);
    if (gates.empty() && c.row > 0) {
      gates = gates_on(*region, c.row - 1);
      if (!gates.empty()) gates = "below " + gates;
    }
    return name + " a" + std::to_string(col) + (gates.empty() ? "" : " [" + gates + "]");
  }

  const zk::ConstraintSystem& cs_;
  const zk::Assignment& asg_;
};

// Why a constraint no dishonest witness breaks alone cannot be broken alone:
// what else it is implied by.
const std::map<std::string, std::string>& redundant_constraints() {
  static const std::map<std::string, std::string> m = {
      {"gate commit-ivk canonicity / ak top bit bounds a below 2^130",
       "implied: b_1 is boolean, so the product is nonzero only with b_1 = 1; then b_1 z_13(a prime) = 0 with "
       "the a prime polynomial and a prime's 13 looked-up words gives a + 2^130 - t_p < 2^130 (no wrap: a < 2^250 "
       "as the hash's 25-word piece), so a < t_p < 2^130 and z_13 of a (the hash's running sum, a >> 130, copied "
       "into the row) is 0"},
      {"gate commit-ivk canonicity / nk top bit bounds c below 2^130",
       "implied: d_1 is boolean, so the product is nonzero only with d_1 = 1; then d_1 z_14(b_2 c prime) = 0 with "
       "the b_2 c prime polynomial and its 14 looked-up words gives b_2 + 2^5 c + 2^140 - t_p < 2^140 (no wrap: "
       "b_2 < 2^5 by its short check, c < 2^240 as the hash's 24-word piece), so 2^5 c < t_p < 2^126, c < 2^121 "
       "and z_13 of c (the hash's running sum, c >> 130, copied into the row) is 0"},
      {"gate base-field scalar canonicity / top bit bounds alpha_0 to 132 bits",
       "implied: with alpha_2 = 1 (boolean), alpha_2 z_13 = 0 makes alpha_0' the sum of its 13 looked-up 10-bit "
       "words, below 2^130; alpha_0' = alpha_0 + 2^130 - t_p where alpha_0 = z_0 - 2^252 z_84 = sum of k_w 8^w "
       "over windows 0..83 (each in 0..7 by the window gates; z_44, z_84 copied from the running sum), below "
       "2^252, so no wrap and alpha_0 < t_p < 2^126: windows 44..83 are 0, so z_44 - 2^120 z_84 (their sum) is 0"},
      {"gate base-field scalar canonicity / top bit clears bits 130 and 131",
       "implied: with alpha_2 = 1 (boolean), alpha_2 z_13 = 0 makes alpha_0' the sum of its 13 looked-up 10-bit "
       "words, below 2^130; alpha_0' = alpha_0 + 2^130 - t_p where alpha_0 = z_0 - 2^252 z_84 = sum of k_w 8^w "
       "over windows 0..83 (each in 0..7 by the window gates; z_43, z_44 copied from the running sum), below "
       "2^252, so no wrap and alpha_0 < t_p < 2^126: window 43 (bits 129..131) is 0, so z_43 - 8 z_44 = 0 is "
       "boolean"},
      {"gate note-commit x(g_d) / top bit bounds a below 2^130",
       "implied: with b_1 nonzero, b_1 z_13(a prime) = 0 gives a + 2^130 - t_p < 2^130 (its 13 words looked "
       "up); a is the hash's 25-word piece, below 2^250, so the sum does not wrap past p and a < t_p < 2^127; "
       "then z_13 of a's running sum in the hash, a >> 130, is 0. (Unlike c of x(pk_d): there b_3 + 2^4 c + "
       "2^140 - t_p can wrap past p, and c's own bound is needed.)"},
      {"gate note-commit psi / top bit bounds g below 2^130",
       "implied: with h_1 != 0, h_1 z_13(g_1 g_2 prime) = 0 gives g_1 + 2^9 g_2 + 2^130 - t_p < 2^130 (no wrap: "
       "g_1 < 2^9 by its short check, g_2 is z_1 of the 25-word piece g so below 2^240), so g_1 + 2^9 g_2 < t_p "
       "and g_2 < 2^117; z_13 of piece g is z_1 >> 120 = g_2 >> 120 = 0"},
      {"gate note-commit y / top bit bounds j below 2^130",
       "implied: with k_3 = 1, k_3 z_13(j prime) = 0 gives j + 2^130 - t_p < 2^130 (no wrap: j < 2^250 by its "
       "strict range check), so j < t_p < 2^127"},
      {"gate variable-base hi step / base x continues",
       "implied: the lo step's polynomial x_T - x_T(next row) is the same and is enabled on every row the hi step "
       "is (rows 1..124 of the incomplete region; the lo step also on row 125): the two halves share T's columns"},
      {"gate variable-base hi step / base y continues",
       "implied: the lo step's polynomial y_T - y_T(next row) is the same and is enabled on every row the hi step "
       "is (rows 1..124 of the incomplete region; the lo step also on row 125): the two halves share T's columns"},
      {"gate witness point or identity / x zero or on curve",
       "the gate is enabled on no row of the action circuit (every point it witnesses is on the curve); the "
       "ecc gadget tests break it"},
      {"gate witness point or identity / y zero or on curve",
       "the gate is enabled on no row of the action circuit (every point it witnesses is on the curve); the "
       "ecc gadget tests break it"},
  };
  return m;
}

// Dishonest witnesses written for the coverage, each as a prover would: its
// own layout consistent, what follows recomputed, the public inputs those of
// its own computation.
struct Witness {
  std::string why;
  std::function<void(ActionValues&)> values;
  std::function<void(ActionPlan&)> plan;
  std::function<void(zk::Assignment&, const ActionCells&)> cells;
};

// Rehashes a message whose piece `p` is one more than before.
void bump_piece(SinsemillaWitness& h, std::size_t p) {
  std::vector<MessagePiece> pieces = h.pieces;
  pieces[p].value += Fp::one();
  h = sinsemilla_witness(h.q.to_point(), pieces);
}

std::vector<Witness> coverage_witnesses() {
  using C = ActionCells;
  std::vector<Witness> out;
  const std::string nc = "note commitment decomposition", ivk = "commit-ivk canonicity";
  // The old note's hash over a piece one more than the decomposition row
  // holds: the row keeps the true piece (its own gates hold), the commitment
  // is to another message.
  struct Handover {
    const char* what;
    std::size_t piece, row, col;
  };
  for (const Handover& h : {Handover{"a into the x(g_d) row", 0, 8, 2}, Handover{"b into its gate row", 1, 0, 0},
                            Handover{"c into the x(pk_d) row", 2, 10, 2}, Handover{"d into its gate row", 3, 2, 0},
                            Handover{"e into its gate row", 4, 4, 0}, Handover{"f into the rho row", 5, 13, 2},
                            Handover{"g into its gate row", 6, 5, 0}, Handover{"h into its gate row", 7, 7, 0}}) {
    out.push_back({std::string("NoteCommit's piece ") + h.what + ": the note commits to another message", nullptr,
                   [h](ActionPlan& p) {
                     bump_piece(p.note_old.hash, h.piece);
                     p.note_old.sum = complete_add_witness(p.note_old.hash.result, p.note_old.blind.last.r);
                     after_old_note(p);
                   },
                   [h, nc](zk::Assignment& asg, const C& c) {
                     const Cell cell = c.at(nc, 0, h.col, h.row);
                     asg.set(cell, asg.value(cell) - Fp::one());
                   }});
  }
  // A sub-piece one more in its gate row (and in the piece the hash takes)
  // than in the decomposition row that rebuilds the note's field from it.
  struct SubPiece {
    const char* what;
    std::size_t piece;
    unsigned offset;  // in its piece
    std::size_t row, col;
  };
  for (const SubPiece& sp : {SubPiece{"b_0", 1, 0, 8, 1}, SubPiece{"b_1", 1, 4, 9, 1}, SubPiece{"b_3", 1, 6, 10, 1},
                             SubPiece{"d_0", 3, 0, 11, 1}, SubPiece{"d_2", 3, 2, 12, 1}, SubPiece{"d_3", 3, 10, 12, 2},
                             SubPiece{"e_0", 4, 0, 12, 3}, SubPiece{"e_1", 4, 6, 13, 1}, SubPiece{"g_0", 6, 0, 14, 1},
                             SubPiece{"g_1", 6, 1, 15, 1}, SubPiece{"g_2", 6, 10, 15, 2}, SubPiece{"h_0", 7, 0, 16, 0},
                             SubPiece{"h_1", 7, 5, 16, 1}}) {
    // One up, or one down where that would leave the sub-piece's range.
    auto delta = std::make_shared<Fp>(Fp::one());
    out.push_back({std::string("NoteCommit's ") + sp.what + " from its gate row into the decomposition row", nullptr,
                   [sp, delta](ActionPlan& p) {
                     NoteCommitWitness& w = p.note_old;
                     Fp* fields[] = {&w.b0, &w.b1, &w.b3, &w.d0, &w.d2, &w.d3, &w.e0, &w.e1,
                                     &w.g0, &w.g1, &w.g2, &w.h0, &w.h1};
                     const std::string names[] = {"b_0", "b_1", "b_3", "d_0", "d_2", "d_3", "e_0",
                                                  "e_1", "g_0", "g_1", "g_2", "h_0", "h_1"};
                     for (std::size_t i = 0; i < 13; ++i)
                       if (names[i] == sp.what) {
                         if (!fields[i]->is_zero()) *delta = -Fp::one();
                         *fields[i] += *delta;
                       }
                     std::vector<MessagePiece> pieces = w.hash.pieces;
                     pieces[sp.piece].value += *delta * pow2(sp.offset);
                     w.hash = sinsemilla_witness(w.hash.q.to_point(), pieces);
                     w.sum = complete_add_witness(w.hash.result, w.blind.last.r);
                     after_old_note(p);
                   },
                   [sp, nc, delta](zk::Assignment& asg, const C& c) {
                     const Cell cell = c.at(nc, 0, sp.col, sp.row);
                     asg.set(cell, asg.value(cell) - *delta);
                   }});
  }
  // g's running sum z_1 into the g gate row: the gate row splits the hashed
  // g as g_0 + 2 g_1' + 2^10 g_2' with g_1' = g_1 + 1 and g_2' = z_1 - 1/512,
  // and psi is rebuilt from g_1', g_2': about a thousand psi, so as many
  // nullifiers, for one note commitment.
  out.push_back({"g's z_1 into the g gate row: another psi for the same commitment", nullptr,
                 [](ActionPlan& p) {
                   NoteCommitWitness& w = p.note_old;
                   ASSERT_TRUE(w.g1 != Fp::from_u64(511)) << "g_1 has no room";
                   const Fp dg1 = Fp::one(), dg2 = -Fp::from_u64(512).inverse();
                   w.g1 += dg1;
                   w.g2 += dg2;
                   const Fp dpsi = dg1 + pow2(9) * dg2;
                   w.g1g2_prime += dpsi;
                   w.in.psi = (Fp::from_limbs_reduced(w.in.psi) + dpsi).to_limbs();
                   p.psi_old += dpsi;
                   p.nf_scalar += dpsi;
                   nullifier_from_scalar(p, p.nf_scalar.to_limbs());
                   claim_outputs(p);
                 },
                 nullptr});
  // d's running sum z_1 into the d gate row: d_2 one more and d_3 1/256 less
  // split the same d and give the same v.
  out.push_back({"d's z_1 into the d gate row", nullptr,
                 [](ActionPlan& p) {
                   NoteCommitWitness& w = p.note_old;
                   ASSERT_TRUE(w.d2 != Fp::from_u64(255)) << "d_2 has no room";
                   w.d2 += Fp::one();
                   w.d3 -= Fp::from_u64(256).inverse();
                 },
                 nullptr});
  // The note's coordinates as the commitment takes them: (w x, y) and (x, -y)
  // are points of the curve too.
  for (bool g_d : {true, false})
    for (bool x : {true, false})
      out.push_back({std::string("the old note committed to ") + (x ? "x" : "y") + " of another " +
                         (g_d ? "g_d" : "pk_d"),
                     nullptr, [g_d, x](ActionPlan& p) {
                       NoteCommitInputs in = p.note_old.in;
                       Limbs& cx = g_d ? in.gd_x : in.pkd_x;
                       Limbs& cy = g_d ? in.gd_y : in.pkd_y;
                       bool& sign = g_d ? in.gd_sign : in.pkd_sign;
                       if (x) {
                         cx = (omega() * Fp::from_limbs_reduced(cx)).to_limbs();
                       } else {
                         cy = (-Fp::from_limbs_reduced(cy)).to_limbs();
                         sign = !sign;
                       }
                       p.note_old = note_commit_witness(in);
                       after_old_note(p);
                     },
                     nullptr});
  // The Merkle decomposition at level 5 holding a piece one less than the hash
  // took: the hash is of another message.
  for (std::size_t piece : {0u, 1u, 2u})
    out.push_back({"Merkle piece " + std::to_string(piece) + " into the decomposition", nullptr,
                   [piece](ActionPlan& p) {
                     bump_piece(p.merkle[5].hash, piece);
                     path_from(p, 6, p.merkle[5].hash.result.x);
                     claim_outputs(p);
                   },
                   [piece](zk::Assignment& asg, const C& c) {
                     const Cell cell = c.at("merkle decomposition", 5, piece, 0);
                     asg.set(cell, asg.value(cell) - Fp::one());
                   }});
  // The second piece's running sum one more, b_1 one more to match and its
  // low word one word-step less: left and right stay, the copy does not.
  out.push_back({"z_1 of the Merkle second piece into the decomposition", nullptr, nullptr,
                 [](zk::Assignment& asg, const C& c) {
                   const std::size_t d = c.region("merkle decomposition", 5);
                   for (std::size_t col : {1u, 2u}) asg.set(c.at(d, col, 1), asg.value(c.at(d, col, 1)) + Fp::one());
                   const std::size_t s = c.region("short range check merkle b_1", 5);
                   asg.set(c.at(s, 10, 0), asg.value(c.at(s, 10, 0)) + Fp::one());
                   asg.set(c.at(s, 10, 1), asg.value(c.at(s, 10, 1)) + pow2(5));
                 }});
  // Constants: the cell says otherwise, the constants column keeps the
  // circuit's value, the rest follows the cell.
  out.push_back({"the level number of Merkle level 5 as 6", nullptr,
                 [](ActionPlan& p) {
                   MerkleLevelWitness& m = p.merkle[5];
                   m = merkle_level_witness(6, m.node, m.sibling, m.right_child);
                   m.level = 5;
                   path_from(p, 6, m.hash.result.x);
                   claim_outputs(p);
                 },
                 [](zk::Assignment& asg, const C& c) {
                   asg.set(c.at("merkle decomposition", 5, 4, 1), Fp::from_u64(6));
                 }});
  out.push_back({"the Merkle hash at level 5 from Q' = (w x(Q), y(Q))", nullptr,
                 [](ActionPlan& p) {
                   SinsemillaWitness& h = p.merkle[5].hash;
                   const AffinePoint q = h.q;
                   h = sinsemilla_witness(AffinePoint{omega() * q.x, q.y}.to_point(), h.pieces);
                   h.q = q;
                   path_from(p, 6, h.result.x);
                   claim_outputs(p);
                 },
                 [](zk::Assignment& asg, const C& c) {
                   // The level's hash is laid out just before its decomposition; level 5 is on the left lane.
                   const std::size_t h = c.region("merkle decomposition", 5) - 1;
                   ASSERT_EQ(asg.region_name(h), "sinsemilla hash");
                   asg.set(c.at(h, 0, 0), omega() * asg.value(c.at(h, 0, 0)));
                 }});
  // j of y(g_d) with 2^250 added and k_2 one less: y still decomposes, and
  // only the strict end of j's range check (z_25 = 0) stands in the way.
  out.push_back({"j of y(g_d) of 251 bits", nullptr,
                 [](ActionPlan& p) {
                   YCheckWitness& y = p.note_old.y_gd.k2.is_zero() ? p.note_old.y_pkd : p.note_old.y_gd;
                   ASSERT_FALSE(y.k2.is_zero()) << "both k_2 are 0: choose other points";
                   y.j += pow2(250);
                   y.j_prime += pow2(250);
                   y.k2 -= Fp::one();
                 },
                 nullptr});
  // The same j with its running sum ending in 0 as the strict check asks:
  // every word in range but the last, which is 2^10 more (the check's last
  // word is what bounds the value).
  {
    auto pk_d = std::make_shared<bool>(false);
    out.push_back({"j of y(g_d) of 251 bits, the last word of its range check out of range", nullptr,
                   [pk_d](ActionPlan& p) {
                     *pk_d = p.note_old.y_gd.k2.is_zero();
                     YCheckWitness& y = *pk_d ? p.note_old.y_pkd : p.note_old.y_gd;
                     ASSERT_FALSE(y.k2.is_zero()) << "both k_2 are 0: choose other points";
                     y.j += pow2(250);
                     y.j_prime += pow2(250);
                     y.k2 -= Fp::one();
                   },
                   [pk_d](zk::Assignment& asg, const C& c) {
                     const std::size_t r = c.region(*pk_d ? "range check note-commit y(pk_d) j"
                                                          : "range check note-commit y(g_d) j");
                     asg.set(Cell{zk::AdviceColumn{10}, c.start(r) + 25}, Fp::zero());
                   }});
  }
  // The Merkle hash at level 5 adding -S(m) instead of S(m) at its fourth
  // word: every step's gate holds, only the generator lookup (which reads y)
  // stands in the way of a hash that is no hash of the message.
  out.push_back({"the Merkle hash at level 5 with a negated generator", nullptr,
                 [](ActionPlan& p) {
                   SinsemillaWitness& h = p.merkle[5].hash;
                   const Fp two = Fp::from_u64(2);
                   AffinePoint a = h.q;
                   for (std::size_t r = 0; r < h.x_a.size(); ++r) {
                     Fp y_p = a.y - h.lambda1[r] * (a.x - h.x_p[r]);
                     if (r == 3) y_p = -y_p;
                     h.x_a[r] = a.x;
                     const Fp l1 = (a.y - y_p) * (a.x - h.x_p[r]).inverse();
                     const Fp x_r = l1.square() - a.x - h.x_p[r];
                     const Fp l2 = two * a.y * (a.x - x_r).inverse() - l1;
                     const Fp x = l2.square() - a.x - x_r;
                     h.lambda1[r] = l1;
                     h.lambda2[r] = l2;
                     a = {x, l2 * (a.x - x) - a.y};
                   }
                   h.result = a;
                   path_from(p, 6, h.result.x);
                   claim_outputs(p);
                 },
                 nullptr});
  // rk's fixed-base window 5 at (x, y') with y' = (u + 1)^2 - z_5: x from the
  // window and the y sign hold, the point is off the curve; the running sum
  // and rk follow by the addition formulas alone.
  out.push_back({"rk's window 5 off the curve", nullptr,
                 [](ActionPlan& p) {
                   FixedBaseWitness& w = p.rk_mul;
                   const FixedBaseTable& t = fixed_base_table(w.base);
                   w.u[5] += Fp::one();
                   w.m[5].y = w.u[5].square() - t.z[5];
                   for (std::size_t i = 5; i + 1 < w.m.size(); ++i) {
                     const AffinePoint& a = w.acc[i];
                     const AffinePoint& m = w.m[i];
                     const Fp l = (a.y - m.y) * (a.x - m.x).inverse();
                     const Fp x = l.square() - a.x - m.x;
                     w.acc[i + 1] = {x, l * (m.x - x) - m.y};
                   }
                   w.last = complete_add_witness(w.m.back(), w.acc.back());
                   p.rk_add = complete_add_witness(p.ak, w.last.r);
                   claim_outputs(p);
                 },
                 nullptr});
  // The last incomplete row (126, the lo half's last step) with the base
  // (w x_T, y_T) = [lambda]T, a point of the curve: only rows 0 and 1 copy
  // x_T, the rest continue it row to row; the address is then [ivk']g_d for
  // another ivk'.
  out.push_back({"the variable-base base's x changed in the last incomplete row", nullptr,
                 [](ActionPlan& p) {
                   VarBaseWitness& w = p.pk_d_mul;
                   const AffinePoint t = p.g_d_old;
                   const Fp two = Fp::from_u64(2);
                   AffinePoint a;
                   a.x = w.lambda_double.square() - two * t.x;
                   a.y = w.lambda_double * (t.x - a.x) - t.y;
                   for (unsigned i = 254; i >= 4; --i) {
                     const unsigned row = i >= 130 ? 255 - i : 130 - i;
                     const Fp xt = row >= 126 ? omega() * t.x : t.x;
                     w.x_a[i] = a.x;
                     const Fp y_p = bit(w.k, i) ? t.y : -t.y;
                     const Fp l1 = (a.y - y_p) * (a.x - xt).inverse();
                     const Fp x_r = l1.square() - a.x - xt;
                     const Fp l2 = two * a.y * (a.x - x_r).inverse() - l1;
                     const Fp x = l2.square() - a.x - x_r;
                     a = {x, l2 * (a.x - x) - a.y};
                     w.lambda1[i] = l1;
                     w.lambda2[i] = l2;
                     if (i == 130) w.a_hi_out = a;
                   }
                   w.a_lo_out = a;
                   var_base_rounds(w, t);
                   var_base_last_bit(w, t);
                   address_from_multiplication(p);
                 },
                 [](zk::Assignment& asg, const C& c) {
                   const std::size_t r = c.region("variable-base incomplete");
                   asg.set(c.at(r, 0, 126), omega() * asg.value(c.at(r, 0, 126)));
                 }});
  // The overflow row's s written as 5: its range check and the bounds it
  // feeds hold, only s = alpha + k_254 2^130 ties it to the scalar.
  out.push_back({"the variable-base overflow row's s not alpha", nullptr,
                 [](ActionPlan& p) { p.pk_d_mul.s = Fp::from_u64(5); }, nullptr});
  // The nullifier's hash as the action's row holds it, one more than the
  // Poseidon output: a second nullifier for the note.
  out.push_back({"Poseidon's output into the nf scalar gate", nullptr,
                 [](ActionPlan& p) {
                   nullifier_from_scalar(p, (p.nf_scalar + Fp::one()).to_limbs());
                   p.nf_scalar += Fp::one();
                   claim_outputs(p);
                 },
                 [](zk::Assignment& asg, const C& c) {
                   const Cell hash = c.action(0, 1);
                   asg.set(hash, asg.value(hash) + Fp::one());
                 }});
  // rk = P' + [alpha]G with P' sharing one coordinate of ak: (w x, y) or (x, -y).
  for (bool x : {true, false})
    out.push_back({std::string("the complete addition of rk with ") + (x ? "x" : "y") + " of another ak", nullptr,
                   [x](ActionPlan& p) {
                     const AffinePoint other = x ? AffinePoint{omega() * p.ak.x, p.ak.y} : AffinePoint{p.ak.x, -p.ak.y};
                     p.rk_add = complete_add_witness(other, p.rk_mul.last.r);
                     claim_outputs(p);
                   },
                   nullptr});
  for (bool x : {true, false})
    out.push_back({std::string("the complete addition of rk with ") + (x ? "x" : "y") + " of another [alpha]G",
                   nullptr,
                   [x](ActionPlan& p) {
                     const AffinePoint q = p.rk_mul.last.r;
                     p.rk_add = complete_add_witness(p.ak, x ? AffinePoint{omega() * q.x, q.y} : AffinePoint{q.x, -q.y});
                     claim_outputs(p);
                   },
                   nullptr});
  // The y check reads the true sign of y while the hash takes the other one:
  // the note commits to (x, -y).
  for (bool g_d : {true, false}) {
    out.push_back({std::string("the y-sign bit of ") + (g_d ? "g_d" : "pk_d") + " into the y check", nullptr,
                   [g_d](ActionPlan& p) {
                     NoteCommitInputs in = p.note_old.in;
                     (g_d ? in.gd_sign : in.pkd_sign) = !(g_d ? in.gd_sign : in.pkd_sign);
                     NoteCommitWitness w = note_commit_witness(in);
                     w.y_gd = p.note_old.y_gd;
                     w.y_pkd = p.note_old.y_pkd;
                     p.note_old = w;
                     after_old_note(p);
                   },
                   nullptr});
  }
  // CommitIvk's hash over a piece one more than its canonicity row holds:
  // another ivk, the address recomputed from it.
  for (const Handover& h : {Handover{"a", 0, 0, 1}, Handover{"b", 1, 0, 2}, Handover{"c", 2, 1, 1},
                            Handover{"d", 3, 1, 2}}) {
    out.push_back({std::string("CommitIvk's piece ") + h.what + " into its canonicity row: another ivk", nullptr,
                   [h](ActionPlan& p) {
                     bump_piece(p.ivk.hash, h.piece);
                     p.ivk.sum = complete_add_witness(p.ivk.hash.result, p.ivk.blind.last.r);
                     p.pk_d_mul = var_base_witness(p.ivk.sum.r.x, p.g_d_old);
                     address_from_multiplication(p);
                   },
                   [h, ivk](zk::Assignment& asg, const C& c) {
                     const Cell cell = c.at(ivk, 0, h.col, h.row);
                     asg.set(cell, asg.value(cell) - Fp::one());
                   }});
  }
  // A public input other than what the prover's cell holds.
  for (PublicRow row : {kCvX, kCvY, kNf, kRkX, kRkY, kCmx})
    out.push_back({"public input " + std::to_string(row) + " claimed otherwise",
                   [row](ActionValues& v) { v.pub[row] += Fp::one(); }, nullptr, nullptr});
  // The anchor and the flags: the cell keeps what the statement needs, the
  // public input says otherwise (a spend under an anchor of the prover's choice).
  for (auto [row, col] : {std::pair{kAnchor, 5}, std::pair{kEnableSpends, 6}, std::pair{kEnableOutputs, 7}})
    out.push_back({"public input " + std::to_string(row) + " not what the action's cell holds",
                   [row](ActionValues& v) { v.pub[row] += Fp::one(); }, nullptr,
                   [row, col](zk::Assignment& asg, const C& c) {
                     asg.set(c.action(static_cast<std::size_t>(col), 0), asg.value(c.instance(row)) - Fp::one());
                   }});
  // The cond-swap with a swap bit of 2: left = 2 sibling - node and right =
  // 2 node - sibling, the path from there recomputed (a note in no tree
  // reaches the root this prover claims).
  out.push_back({"the Merkle swap bit of 2 at level 3", nullptr,
                 [](ActionPlan& p) {
                   MerkleLevelWitness& m = p.merkle[3];
                   const Fp node = m.node, sib = m.sibling, two = Fp::from_u64(2);
                   m = merkle_level_witness(3, two * sib - node, two * node - sib, false);
                   m.node = node;
                   m.sibling = sib;
                   path_from(p, 4, m.hash.result.x);
                   claim_outputs(p);
                 },
                 [](zk::Assignment& asg, const C& c) { asg.set(c.at("merkle swap", 3, 4, 0), Fp::from_u64(2)); }});
  // The root cell of the action row holding the anchor the prover claims
  // (one more than the note's path reaches) while the last Merkle hash keeps
  // the true root: "root is the anchor" holds on the row, and only the copy
  // of the last level's output into the root cell ties the anchor to the path.
  out.push_back({"the action's root cell not the last Merkle hash's output",
                 [](ActionValues& v) { v.pub[kAnchor] += Fp::one(); }, nullptr,
                 [](zk::Assignment& asg, const C& c) { asg.set(c.action(4, 0), asg.value(c.instance(kAnchor))); }});
  return out;
}

// The complete rounds (bits 3, 2, 1) from the running sum's digits, each
// adding (x_T, (2 k - 1) y_T) and then the accumulator.
void rounds_from_digits(VarBaseWitness& w, const AffinePoint& t) {
  const Fp two = Fp::from_u64(2);
  AffinePoint a = w.a_lo_out;
  for (unsigned r = 0; r < 3; ++r) {
    const unsigned i = 3 - r;
    w.round_t[r] = t;
    w.y_p[r] = (two * (w.z[i] - two * w.z[i + 1]) - Fp::one()) * t.y;
    w.round_first[r] = complete_add_witness({t.x, w.y_p[r]}, a);
    w.round_second[r] = complete_add_witness(a, w.round_first[r].r);
    a = w.round_second[r].r;
  }
}

using testing::fixed_base_refill;

// Window i read as k_i + 8 m (out of the window's range): z_i 8 m more and
// every z_j below it m 8^(i+1-j) more, so no other window moves; the window's
// point is the one its interpolation gives at k_i + 8, with the y whose sign
// the row can show. False when that x is no point's or neither y has a sign.
bool window_out_of_range(FixedBaseWitness& w, std::size_t i, std::uint64_t m) {
  const FixedBaseTable& t = fixed_base_table(w.base);
  const Fp k = Fp::from_u64(w.k[i] + 8 * m);
  Fp x = t.coeffs[i][7];
  for (int c = 6; c >= 0; --c) x = x * k + t.coeffs[i][static_cast<std::size_t>(c)];
  const auto y = (x.square() * x + Fp::from_u64(5)).sqrt_vartime();
  if (!y) return false;
  for (const Fp& yc : {*y, -*y})
    if (const auto u = (yc + t.z[i]).sqrt_vartime()) {
      w.m[i] = {x, yc};
      w.u[i] = *u;
      Fp step = Fp::from_u64(8 * m);
      for (std::size_t j = i + 1; j-- > 0; step *= Fp::from_u64(8)) w.z[j] += step;
      if (i == 0) w.acc[1] = w.m[0];
      fixed_base_refill(w, 1);
      return true;
    }
  return false;
}

// The Poseidon states from round `from` on, each round from the state before
// it (the rounds as the permutation runs them).
void poseidon_refill(PoseidonWitness& w, std::size_t from) {
  using namespace poseidon_detail;
  for (std::size_t r = from; r < kRounds; ++r) {
    const bool full = r < kFullRounds / 2 || r >= kFullRounds / 2 + kPartialRounds;
    PoseidonState t;
    for (std::size_t i = 0; i < kWidth; ++i) {
      t[i] = w.states[r][i] + Fp::from_limbs_reduced(kRoundConstants[r][i]);
      if (full || i == 0) t[i] = t[i].square().square() * t[i];
    }
    for (std::size_t i = 0; i < kWidth; ++i) {
      w.states[r + 1][i] = Fp::zero();
      for (std::size_t j = 0; j < kWidth; ++j) w.states[r + 1][i] += Fp::from_limbs_reduced(kMds[i][j]) * t[j];
    }
  }
}

using testing::GadgetWitness;

std::vector<GadgetWitness> gadget_witnesses() {
  std::vector<GadgetWitness> out;
  const AffinePoint t = AffinePoint::of(PallasPoint::generator().mul(Fq::from_u64(0xba5e)));
  // A digit of 2 at bit i where bit i is 0 and bit i + 1 is 1: the running
  // sum keeps its ends (z_(i+1) one less, digit i + 1 then 0) and the steps
  // add 3 y_T once.
  auto two_at = [t](unsigned i) {
    return [t, i](testing::Trial& run) {
      // Scalars spread over every bit: a multiple of a large constant.
      const Fp spread = Fp::from_u64(0x9e3779b97f4a7c15ULL).square().square();
      Fp alpha;
      VarBaseWitness w;
      for (std::uint64_t n = 1;; ++n) {
        alpha = Fp::from_u64(n) * spread;
        w = var_base_witness(alpha, t);
        if (!bit(w.k, i) && bit(w.k, i + 1)) break;
      }
      w.z[i + 1] -= Fp::one();
      incomplete_from(w, t, doubled(w, t));
      rounds_from_digits(w, t);
      var_base_last_bit(w, t);
      testing::chips().ecc.mul_variable(run.layout(), run.input(alpha), run.input_point(t), w);
    };
  };
  for (unsigned i : {200u, 130u, 60u, 4u, 3u, 2u, 1u})
    out.push_back({"a variable-base step with a digit of 2 at bit " + std::to_string(i), two_at(i)});
  // The last bit of 0 adding B = -T: with B another point than -T ((w x, -y)
  // or T itself), or with the row below reading another T' ((w x, y) or
  // (x, -y)) and B = -T'.
  {
    struct LastBit {
      const char* what;
      bool b_other_x, b_plus_t, t_other_x, t_neg;
    };
    for (const LastBit& k : {LastBit{"B = (w x_T, -y_T)", true, false, false, false},
                             LastBit{"B = T", false, true, false, false},
                             LastBit{"T' = (w x_T, y_T) below it", false, false, true, false},
                             LastBit{"T' = (x_T, -y_T) below it", false, false, false, true}})
      out.push_back({std::string("the variable-base last bit with ") + k.what, [t, k](testing::Trial& run) {
                       Fp alpha = Fp::from_u64(0x2718281) * Fp::from_u64(0x9e3779b97f4a7c15ULL).square();
                       VarBaseWitness w;
                       for (;; alpha += Fp::one()) {
                         w = var_base_witness(alpha, t);
                         if (!bit(w.k, 0)) break;
                       }
                       AffinePoint t2 = t;
                       if (k.t_other_x) t2.x *= omega();
                       if (k.t_neg) t2.y = -t2.y;
                       var_base_last_bit(w, t2);
                       AffinePoint b{t.x, -t.y};
                       if (k.b_other_x) b.x *= omega();
                       if (k.b_plus_t) b.y = t.y;
                       if (k.b_other_x || k.b_plus_t) w.lsb = complete_add_witness(b, w.round_second[2].r);
                       testing::chips().ecc.mul_variable(run.layout(), run.input(alpha), run.input_point(t), w);
                     }});
  }
  // Poseidon with one state one more than its round gives, every round after
  // it from there (another hash of the same inputs); or with a capacity of
  // 2^65 + 1 (a hash of another domain).
  {
    struct Round {
      const char* what;
      std::size_t state_row, i;  // states[state_row][i], written by round state_row - 1
    };
    for (const Round& k : {Round{"the full round 1's state 0", 2, 0}, Round{"the partial round 9's state 0", 10, 0},
                           Round{"the partial round 9's state 1", 10, 1}, Round{"the partial round 9's state 2", 10, 2},
                           Round{"a capacity of 2^65 + 1", 0, 2}})
      out.push_back({std::string("Poseidon with ") + k.what + " one more", [k](testing::Trial& run) {
                       const Fp a = Fp::from_u64(0x1234567), b = Fp::from_u64(0x89abcdef);
                       PoseidonWitness w = poseidon_witness(a, b);
                       w.states[k.state_row][k.i] += Fp::one();
                       poseidon_refill(w, k.state_row);
                       testing::chips().poseidon.hash(run.layout(), run.input(a), run.input(b), w);
                     }});
  }
  // The incomplete rows with one value one more where one polynomial reads
  // it and the rest of the multiplication recomputed from there (another
  // multiple of T): the doubling's x or y; the y the doubling row hands the
  // hi half, or the hi half the lo half; a step's l1, result x or result y,
  // in a hi step, the hi half's last step, a lo step and the lo half's last;
  // T's y negated in the lo half's last row.
  {
    struct Inc {
      const char* what;
      int start;  // 1: A's x one more, 2: A's y one more, 3: the hi half starting from A's y one more
      unsigned at;
      int tweak;
      bool lo_start_y, t_neg_last;
    };
    const Inc cases[] = {
        {"the doubling's x one more", 1, 0, 0, false, false},
        {"the doubling's y one more", 2, 0, 0, false, false},
        {"the hi half starting from y one more than the doubling's", 3, 0, 0, false, false},
        {"the lo half starting from y one more than the hi half's end", 0, 0, 0, true, false},
        {"a hi step's l1 one more", 0, 200, 1, false, false},
        {"a hi step's result x one more", 0, 200, 2, false, false},
        {"a hi step's result y one more", 0, 200, 3, false, false},
        {"the hi half's last l1 one more", 0, 130, 1, false, false},
        {"the hi half's last result x one more", 0, 130, 2, false, false},
        {"the hi half's last result y one more", 0, 130, 3, false, false},
        {"a lo step's l1 one more", 0, 60, 1, false, false},
        {"a lo step's result x one more", 0, 60, 2, false, false},
        {"a lo step's result y one more", 0, 60, 3, false, false},
        {"the lo half's last l1 one more", 0, 4, 1, false, false},
        {"the lo half's last result x one more", 0, 4, 2, false, false},
        {"the lo half's last result y one more", 0, 4, 3, false, false},
        {"T's y negated in the lo half's last row", 0, 0, 0, false, true},
    };
    for (const Inc& k : cases)
      out.push_back({std::string("the variable-base incomplete rows with ") + k.what, [t, k](testing::Trial& run) {
                       const Fp alpha = Fp::from_u64(0x5a5a5a5) * Fp::from_u64(0x9e3779b97f4a7c15ULL).square();
                       VarBaseWitness w = var_base_witness(alpha, t);
                       const Fp two = Fp::from_u64(2);
                       const Fp l = w.lambda_double;
                       AffinePoint a;
                       a.x = l.square() - two * t.x + (k.start == 1 ? Fp::one() : Fp::zero());
                       a.y = l * (t.x - a.x) - t.y + (k.start == 2 ? Fp::one() : Fp::zero());
                       w.y_a254 = a.y;
                       if (k.start == 3) a.y += Fp::one();
                       const AffinePoint t_neg{t.x, -t.y};
                       incomplete_from(w, t, a, k.at, k.tweak, k.lo_start_y, k.t_neg_last ? &t_neg : nullptr);
                       rounds_from_digits(w, t);
                       var_base_last_bit(w, t);
                       testing::chips().ecc.mul_variable(run.layout(), run.input(alpha), run.input_point(t), w);
                       if (k.t_neg_last) {
                         // The row's y_T cell, as the prover writes it: the region's a1 on its row 126.
                         const std::size_t start = testing::region_start(run, "variable-base incomplete");
                         run.asg().set(Cell{zk::AdviceColumn{1}, start + 126}, -t.y);
                       }
                     }});
  }
  // The incomplete region's copies of T and of the hi half's end, each
  // written otherwise where it lands, the rows that read it computed from
  // what they hold: the doubling of T' = (w x_T, y_T) or (x_T, -y_T) (which
  // is (w x, y) or (x, -y) of [2]T); the steps adding T' from row 1 on (its
  // cells rewritten on rows 1..126); the lo half starting from the hi half's
  // end with x or y one more.
  {
    struct Copy {
      const char* what;
      int kind;  // 0: the doubling's T', 1: the steps' T', 2: the lo half's start
      bool x;
    };
    for (const Copy& k : {Copy{"the doubling of (w x_T, y_T)", 0, true}, Copy{"the doubling of (x_T, -y_T)", 0, false},
                          Copy{"the steps adding (w x_T, y_T)", 1, true}, Copy{"the steps adding (x_T, -y_T)", 1, false},
                          Copy{"the lo half from x one more than the hi half's end", 2, true},
                          Copy{"the lo half from y one more than the hi half's end", 2, false}})
      out.push_back({std::string("the variable-base incomplete rows with ") + k.what, [t, k](testing::Trial& run) {
                       const Fp alpha = Fp::from_u64(0x7e7e7e7) * Fp::from_u64(0x9e3779b97f4a7c15ULL).square();
                       VarBaseWitness w = var_base_witness(alpha, t);
                       const AffinePoint t2 = k.x ? AffinePoint{omega() * t.x, t.y} : AffinePoint{t.x, -t.y};
                       const AffinePoint a = doubled(w, k.kind == 0 ? t2 : t);  // T' doubled, or T
                       incomplete_from(w, k.kind == 1 ? t2 : t, a, 0, 0, k.kind == 2 && !k.x, nullptr,
                                       k.kind == 2 && k.x);
                       rounds_from_digits(w, t);
                       var_base_last_bit(w, t);
                       testing::chips().ecc.mul_variable(run.layout(), run.input(alpha), run.input_point(t), w);
                       const std::size_t start = testing::region_start(run, "variable-base incomplete");
                       const std::uint32_t col = k.x ? 0 : 1;
                       const Fp v = k.x ? t2.x : t2.y;
                       if (k.kind == 0) run.asg().set(Cell{zk::AdviceColumn{col}, start}, v);
                       if (k.kind == 1)
                         for (std::size_t row = 1; row <= 126; ++row) run.asg().set(Cell{zk::AdviceColumn{col}, start + row}, v);
                       if (k.kind == 2) {
                         // The lo half's x_A on its row 1 (a7), its y_A on row 0 (a8).
                         if (k.x) run.asg().set(Cell{zk::AdviceColumn{7}, start + 1}, w.a_hi_out.x + Fp::one());
                         else run.asg().set(Cell{zk::AdviceColumn{8}, start}, w.a_hi_out.y + Fp::one());
                       }
                     }});
  }
  // A complete round adding another point than its copies give: T' =
  // (w x_T, y_p) instead of (x_T, y_p), (x_T, -y_p) instead of the bits
  // row's y_p (in each round), or to (w x, y) or (x, -y) of the incomplete
  // rows' end, or its second row adding to (x, -y) of the first row's
  // accumulator; the rounds and the last bit recomputed from there.
  for (int kind = 0; kind < 7; ++kind)
    out.push_back({std::string("a variable-base complete round with ") +
                       (kind == 0   ? "x_T as w x_T"
                        : kind == 1 ? "y_p negated"
                        : kind == 2 ? "the accumulator's x as w x"
                        : kind == 3 ? "the accumulator's y negated"
                        : kind == 4 ? "the accumulator's y negated in its second row"
                                    : "y_p negated in round " + std::to_string(kind - 4)),
                   [t, kind](testing::Trial& run) {
                     const Fp alpha = Fp::from_u64(0x4b1d) * Fp::from_u64(0x9e3779b97f4a7c15ULL).square();
                     VarBaseWitness w = var_base_witness(alpha, t);
                     const Fp two = Fp::from_u64(2);
                     AffinePoint a = w.a_lo_out;
                     for (unsigned r = 0; r < 3; ++r) {
                       const unsigned i = 3 - r;
                       w.round_t[r] = t;
                       w.y_p[r] = (two * (w.z[i] - two * w.z[i + 1]) - Fp::one()) * t.y;
                       AffinePoint p{t.x, w.y_p[r]}, q = a;
                       if (r == 0) {
                         if (kind == 0) p.x *= omega();
                         if (kind == 1) p.y = -p.y;
                         if (kind == 2) q.x *= omega();
                         if (kind == 3) q.y = -q.y;
                         w.round_t[0].x = p.x;
                       }
                       if (kind >= 5 && r == static_cast<unsigned>(kind - 4)) p.y = -p.y;
                       w.round_first[r] = complete_add_witness(p, q);
                       const AffinePoint q2 = kind == 4 && r == 0 ? AffinePoint{q.x, -q.y} : q;
                       w.round_second[r] = complete_add_witness(q2, w.round_first[r].r);
                       a = w.round_second[r].r;
                     }
                     var_base_last_bit(w, t);
                     testing::chips().ecc.mul_variable(run.layout(), run.input(alpha), run.input_point(t), w);
                   }});
  // The bits row's y_T as -y_T: each complete round adds -(+-T), the rounds
  // and the last bit recomputed from there (another multiple of T).
  out.push_back({"the variable-base bits row reading -y_T", [t](testing::Trial& run) {
                   const Fp alpha = Fp::from_u64(0x31415926) * Fp::from_u64(0x9e3779b97f4a7c15ULL).square();
                   VarBaseWitness w = var_base_witness(alpha, t);
                   const Fp two = Fp::from_u64(2);
                   AffinePoint a = w.a_lo_out;
                   for (unsigned r = 0; r < 3; ++r) {
                     const unsigned i = 3 - r;
                     w.round_t[r] = t;
                     w.y_p[r] = (two * (w.z[i] - two * w.z[i + 1]) - Fp::one()) * -t.y;
                     w.round_first[r] = complete_add_witness({t.x, w.y_p[r]}, a);
                     w.round_second[r] = complete_add_witness(a, w.round_first[r].r);
                     a = w.round_second[r].r;
                   }
                   w.round_t[0].y = -t.y;
                   var_base_last_bit(w, t);
                   testing::chips().ecc.mul_variable(run.layout(), run.input(alpha), run.input_point(t), w);
                 }});
  // CommitIvk with b_1 = 2 and b_2 one less: the hashed piece b is the same,
  // the gate reads ak as a + 2^255 and nk one less than the hash takes (the
  // address of one nk, the nullifiers of another).
  out.push_back({"CommitIvk's b_1 of 2", [](testing::Trial& run) {
                   const Fp a = Fp::from_u64(12345), nk = Fp::from_u64(9) + pow2(100) * Fp::from_u64(77);
                   CommitIvkWitness w = commit_ivk_witness(CommitIvkInputs::of(a, nk, Fq::from_u64(5)));
                   w.b1 = Fp::from_u64(2);
                   w.b2 -= Fp::one();
                   w.b2c_prime -= Fp::one();
                   w.in.ak = (a + pow2(255)).to_limbs();
                   w.in.nk = (nk - Fp::one()).to_limbs();
                   testing::chips().commit_ivk.commit(run.layout(), run.input(a + pow2(255)),
                                                      run.input(nk - Fp::one()), w);
                 }});
  // CommitIvk with d_0 = 0 and d_1 = d / 2^9 for nk = 7 + 5 2^245 (c below
  // 2^130): the same nk, encoded by a d_1 that is no bit.
  out.push_back({"CommitIvk's d_1 of 5/512", [](testing::Trial& run) {
                   const Fp ak = Fp::from_u64(4242), nk = Fp::from_u64(7) + pow2(245) * Fp::from_u64(5);
                   CommitIvkWitness w = commit_ivk_witness(CommitIvkInputs::of(ak, nk, Fq::from_u64(5)));
                   w.d0 = Fp::zero();
                   w.d1 = Fp::from_u64(5) * Fp::from_u64(512).inverse();
                   testing::chips().commit_ivk.commit(run.layout(), run.input(ak), run.input(nk), w);
                 }});
  // A base-field scalar 3 2^252 + 7 split as alpha_1 = 0, alpha_2 = 3/4: the
  // same scalar, its top bit no bit (the checks alpha_2 turns on all hold).
  out.push_back({"the base-field canonicity's alpha_2 of 3/4", [](testing::Trial& run) {
                   const Fp alpha = Fp::from_u64(3) * pow2(252) + Fp::from_u64(7);
                   const Limbs k = alpha.to_limbs();
                   BaseFieldCanonWitness canon = base_field_canon_witness(k);
                   canon.alpha_1 = Fp::zero();
                   canon.alpha_2 = Fp::from_u64(3) * Fp::from_u64(4).inverse();
                   testing::chips().ecc.mul_fixed_base_field(run.layout(), run.input(alpha),
                                                             fixed_base_witness(FixedBaseId::nullifier_k, k), canon);
                 }});
  // The first row's doubling along another slope than the tangent's: A_254
  // is no multiple of T, every later step adds as it should.
  out.push_back({"the variable-base doubling along another slope", [t](testing::Trial& run) {
                   const Fp alpha = Fp::from_u64(0xabcdef) * Fp::from_u64(0x9e3779b97f4a7c15ULL).square();
                   VarBaseWitness w = var_base_witness(alpha, t);
                   incomplete_from(w, t, doubled(w, t, w.lambda_double + Fp::one()));
                   rounds_from_digits(w, t);
                   var_base_last_bit(w, t);
                   testing::chips().ecc.mul_variable(run.layout(), run.input(alpha), run.input_point(t), w);
                 }});
  // x(g_d) hashed as the 255-bit integer a + 2^250 + 2^254 (a below t_p),
  // which is x + p: every bound the top bit turns on holds but the one that
  // clears b_0.
  out.push_back({"NoteCommit's x(g_d) hashed as x + p with b_0 = 1", [](testing::Trial& run) {
                   Limbs x_int{};
                   AffinePoint g_d;
                   for (std::uint64_t a = 1;; ++a) {
                     x_int = add256(from_u64(a), add256(Limbs{0, 0, 0, 1ULL << 58}, Limbs{0, 0, 0, 1ULL << 62}));
                     const Fp x = Fp::from_limbs_reduced(x_int);
                     if (auto y = (x.square() * x + Fp::from_u64(5)).sqrt_vartime()) {
                       g_d = {x, *y};
                       break;
                     }
                   }
                   const AffinePoint pk_d = AffinePoint::of(PallasPoint::generator());
                   const Fp v = Fp::from_u64(3), rho = Fp::from_u64(11), psi = Fp::from_u64(13);
                   NoteCommitInputs in = NoteCommitInputs::of(g_d, pk_d, 3, rho, psi, Fq::from_u64(17));
                   in.gd_x = x_int;
                   testing::chips().note_commit[0].commit(run.layout(), run.input_point(g_d), run.input_point(pk_d),
                                                          run.input(v), run.input(rho), run.input(psi),
                                                          note_commit_witness(in));
                 }});
  // x(g_d) hashed as the 255-bit integer a + 2^254 with t_p <= a < 2^130,
  // which is x + p, and a prime written as 5 instead of a + 2^130 - t_p.
  out.push_back({"NoteCommit's x(g_d) hashed as x + p with a prime of 5", [](testing::Trial& run) {
                   Limbs x_int{};
                   AffinePoint g_d;
                   for (std::uint64_t a = 1;; ++a) {
                     x_int = add256(add256(t_p_limbs(), from_u64(a)), Limbs{0, 0, 0, 1ULL << 62});
                     const Fp x = Fp::from_limbs_reduced(x_int);
                     if (auto y = (x.square() * x + Fp::from_u64(5)).sqrt_vartime()) {
                       g_d = {x, *y};
                       break;
                     }
                   }
                   const AffinePoint pk_d = AffinePoint::of(PallasPoint::generator());
                   const Fp rho = Fp::from_u64(11), psi = Fp::from_u64(13);
                   NoteCommitInputs in = NoteCommitInputs::of(g_d, pk_d, 3, rho, psi, Fq::from_u64(17));
                   in.gd_x = x_int;
                   NoteCommitWitness w = note_commit_witness(in);
                   w.a_prime = Fp::from_u64(5);
                   testing::chips().note_commit[0].commit(run.layout(), run.input_point(g_d), run.input_point(pk_d),
                                                          run.input(Fp::from_u64(3)), run.input(rho), run.input(psi), w);
                 }});
  // nk hashed as the 255-bit integer 7 + 2^245 + 2^254, which is nk + p:
  // every bound the top bit turns on holds but the one that clears d_0.
  out.push_back({"CommitIvk's nk hashed as nk + p with d_0 = 1", [](testing::Trial& run) {
                   const Limbs nk_int = add256(from_u64(7), add256(Limbs{0, 0, 0, 1ULL << 53}, Limbs{0, 0, 0, 1ULL << 62}));
                   const Fp ak = Fp::from_u64(4242), nk = Fp::from_limbs_reduced(nk_int);
                   CommitIvkInputs in = CommitIvkInputs::of(ak, nk, Fq::from_u64(5));
                   in.nk = nk_int;
                   testing::chips().commit_ivk.commit(run.layout(), run.input(ak), run.input(nk), commit_ivk_witness(in));
                 }});
  // Digit 0 of 2 (z_1 one less, digit 1 then 0): B = ((1 - 2) x_T, y_T).
  out.push_back({"the variable-base last bit of 2", [t](testing::Trial& run) {
                   Fp alpha = Fp::from_u64(0x7654321);
                   VarBaseWitness w;
                   for (;; alpha += Fp::one()) {  // the low bits of alpha + t_q run through every value
                     w = var_base_witness(alpha, t);
                     if (!bit(w.k, 0) && bit(w.k, 1)) break;
                   }
                   w.z[1] -= Fp::one();
                   w.k[0] &= ~std::uint64_t{2};  // the rounds read bit 1 as 0
                   var_base_rounds(w, t);
                   w.lsb_t = t;
                   w.lsb = complete_add_witness({-t.x, t.y}, w.round_second[2].r);
                   testing::chips().ecc.mul_variable(run.layout(), run.input(alpha), run.input_point(t), w);
                 }});
  // The complete addition claiming a sum R' it is not, in each of its cases,
  // with R' chosen so that every polynomial but one still holds: the honest
  // auxiliaries (lambda, alpha..delta) of P and Q, and R' one off the true
  // sum in one coordinate, the other coordinate along the same slope where a
  // second polynomial reads it. P and Q are points of the curve or the
  // identity; (w x, -y) is on the curve with (x, y) and has another x.
  {
    const AffinePoint pt = AffinePoint::of(PallasPoint::generator().mul(Fq::from_u64(0xadd)));
    const AffinePoint q_other = AffinePoint::of(PallasPoint::generator().mul(Fq::from_u64(0x5eed)));
    const AffinePoint identity{};
    const AffinePoint omega_neg{omega() * pt.x, -pt.y};  // distinct x, y_Q = -y_P
    struct Complete {
      const char* what;
      AffinePoint p, q;
      // R' from the honest witness: one coordinate moved, the other along
      // lambda (true) or left as it was (false).
      bool move_x, along_slope;
      const char* case_;
    };
    const Complete cases[] = {
        // lambda itself one off: R' = P + Q along the wrong slope.
        {"lambda of distinct x", pt, q_other, false, false, "distinct x"},
        {"lambda of a doubling", pt, pt, false, false, "a doubling"},
        // y_Q = -y_P with distinct x: only the distinct-x polynomials read R.
        {"x of distinct x", pt, omega_neg, true, true, "distinct x, y_Q = -y_P"},
        {"y of distinct x", pt, omega_neg, false, false, "distinct x, y_Q = -y_P"},
        {"x unless opposite", pt, pt, true, true, "a doubling"},
        {"y unless opposite", pt, pt, false, false, "a doubling"},
        {"x when P is the identity", identity, pt, true, false, "P the identity"},
        {"y when P is the identity", identity, pt, false, false, "P the identity"},
        {"x when Q is the identity", pt, identity, true, false, "Q the identity"},
        {"y when Q is the identity", pt, identity, false, false, "Q the identity"},
        {"x of opposite points", pt, AffinePoint{pt.x, -pt.y}, true, false, "P = -Q"},
        {"y of opposite points", pt, AffinePoint{pt.x, -pt.y}, false, false, "P = -Q"},
    };
    for (const Complete& k : cases) {
      const bool lambda_off = std::string(k.what).rfind("lambda", 0) == 0;
      out.push_back({std::string("the complete addition of ") + k.case_ + " claiming another sum (" + k.what + ")",
                     [k, lambda_off](testing::Trial& run) {
                       CompleteAddWitness w = complete_add_witness(k.p, k.q);
                       if (lambda_off) {
                         w.lambda += Fp::one();
                         const Fp x = w.lambda.square() - k.p.x - k.q.x;
                         w.r = {x, w.lambda * (k.p.x - x) - k.p.y};
                       } else if (k.move_x) {
                         w.r.x += Fp::one();
                         if (k.along_slope) w.r.y = w.lambda * (k.p.x - w.r.x) - k.p.y;
                       } else {
                         w.r.y += Fp::one();
                       }
                       testing::chips().ecc.add(run.layout(), run.input_point(k.p), run.input_point(k.q), w);
                     }});
    }
    // The fixed-base multiplication (a full scalar of rcv's base) with a
    // window out of its range: window 1 or the last read as k + 8 m, its point the
    // interpolation's there, the running sum and points after it following.
    for (bool last : {false, true})
      out.push_back({std::string("a fixed-base ") + (last ? "last " : "") + "window read as k + 8 m",
                     [last](testing::Trial& run) {
                       FixedBaseWitness w = fixed_base_witness(FixedBaseId::value_commit_r, from_u64(0xabcdef12345));
                       const std::size_t n = w.m.size();
                       // About three tries in eight succeed; 64 multiples fail together with odds
                       // below 2^-40, and then the test says so.
                       bool done = false;
                       for (std::uint64_t m = 1; !done && m <= 64; ++m)
                         done = window_out_of_range(w, last ? n - 1 : 1, m);
                       ASSERT_TRUE(done) << "no k + 8 m with a point";
                       testing::chips().ecc.mul_fixed_full(run.layout(), w);
                     }});
    // The last window's point not the window's: (w x, y), whose y keeps its
    // sign; or (x, y') with y' + z a square, off the curve.
    for (bool x : {true, false})
      out.push_back({std::string("the fixed-base last window's point ") + (x ? "with another x" : "off the curve"),
                     [x](testing::Trial& run) {
                       FixedBaseWitness w = fixed_base_witness(FixedBaseId::value_commit_r, from_u64(0x123456789));
                       const std::size_t n = w.m.size();
                       const FixedBaseTable& t = fixed_base_table(w.base);
                       if (x) {
                         w.m[n - 1].x *= omega();
                       } else {
                         w.u[n - 1] += Fp::one();
                         w.m[n - 1].y = w.u[n - 1].square() - t.z[n - 1];
                       }
                       fixed_base_refill(w, n - 1);
                       testing::chips().ecc.mul_fixed_full(run.layout(), w);
                     }});
    // The running sum's last z (tied to 0) as 1, every z above 8^(n-j) more:
    // the windows are the same, z_0 is not the scalar they spell.
    out.push_back({"a fixed-base running sum ending in 1", [](testing::Trial& run) {
                     FixedBaseWitness w = fixed_base_witness(FixedBaseId::value_commit_r, from_u64(0xfeedface));
                     Fp step = Fp::one();
                     for (std::size_t j = w.z.size(); j-- > 0; step *= Fp::from_u64(8)) w.z[j] += step;
                     testing::chips().ecc.mul_fixed_full(run.layout(), w);
                   }});
    // The first running point not the first window's point: (w x, y) or
    // (x, -y), every point after it along the chords; in each of the three
    // kinds of fixed-base multiplication.
    for (int kind = 0; kind < 3; ++kind)
      for (bool x : {true, false})
        out.push_back({std::string("a fixed-base multiplication (") +
                           (kind == 0 ? "full" : kind == 1 ? "base-field" : "short") + ") starting from " +
                           (x ? "(w x, y)" : "(x, -y)") + " of its first window's point",
                       [kind, x](testing::Trial& run) {
                         const Fp alpha = Fp::from_u64(0xc0ffee) * Fp::from_u64(0x9e3779b97f4a7c15ULL).square();
                         const Limbs scalar = kind == 2 ? from_u64(0x123456789abcdefULL) : alpha.to_limbs();
                         FixedBaseWitness w = fixed_base_witness(
                             kind == 0 ? FixedBaseId::value_commit_r
                                       : kind == 1 ? FixedBaseId::nullifier_k : FixedBaseId::value_commit_v,
                             scalar);
                         if (x) w.acc[1].x *= omega();
                         else w.acc[1].y = -w.acc[1].y;
                         fixed_base_refill(w, 1);
                         EccChip const& ecc = testing::chips().ecc;
                         if (kind == 0) ecc.mul_fixed_full(run.layout(), w);
                         if (kind == 1)
                           ecc.mul_fixed_base_field(run.layout(), run.input(alpha), w, base_field_canon_witness(scalar));
                         if (kind == 2)
                           ecc.mul_fixed_short(run.layout(), run.input(w.z[0]), run.input(Fp::one()), w, Fp::one());
                       }});
    // The short multiplication: a magnitude of 2^64 + 5 (its top window 2);
    // the magnitude cell one more than the windows spell; a sign of 2 with
    // the signed y as y / 2 (2 (y / 2) = y); the sign cell 1 and the row's
    // -1; the signed y negated.
    {
      struct Short {
        const char* what;
        std::uint64_t high;  // bits 64..127 of the magnitude
        Fp magnitude_off, sign_cell, sign_row;
        bool negate_y;
      };
      const Fp one = Fp::one();
      const Short cases[] = {{"a magnitude of 2^64 + 5", 1, Fp::zero(), one, one, false},
                             {"a magnitude cell one more than its windows", 0, one, one, one, false},
                             {"a sign of 2", 0, Fp::zero(), Fp::from_u64(2), Fp::from_u64(2), false},
                             {"the sign cell 1, the sign row's -1", 0, Fp::zero(), one, -one, false},
                             {"the signed y negated", 0, Fp::zero(), one, one, true}};
      for (const Short& k : cases)
        out.push_back({std::string("the fixed-base short multiplication with ") + k.what, [k](testing::Trial& run) {
                         const FixedBaseWitness w =
                             fixed_base_witness(FixedBaseId::value_commit_v, Limbs{5, k.high, 0, 0});
                         const EccPoint r = testing::chips().ecc.mul_fixed_short(
                             run.layout(), run.input(w.z[0] + k.magnitude_off), run.input(k.sign_cell), w, k.sign_row);
                         if (k.negate_y) run.asg().set(r.y, -run.value(r.y));
                         // The row holds sign * y; the gate reads sign * (signed y) = y.
                         if (k.sign_row.square() != Fp::one())
                           run.asg().set(r.y, run.value(r.y) * k.sign_row.square().inverse());
                       }});
    }
    // A short range check reading a word in range while the cell it checks
    // holds 2^n, the first value out of it.
    for (unsigned n : {4u, 5u, 6u, 8u, 9u})
      out.push_back({"a " + std::to_string(n) + "-bit short range check of a cell holding 2^" + std::to_string(n) +
                         ", reading 2^" + std::to_string(n) + " - 1",
                     [n](testing::Trial& run) {
                       testing::chips().range.short_check(run.layout(), "word", run.input(pow2(n)),
                                                          pow2(n) - Fp::one(), n);
                     }});
    // The incomplete addition's result one off in x, y along the chord
    // through P and Q; or y alone one off.
    for (bool x : {true, false})
      out.push_back({std::string("the incomplete addition claiming another sum (") + (x ? "x" : "y") + ")",
                     [pt, q_other, x](testing::Trial& run) {
                       const EccPoint r =
                           testing::chips().ecc.add_incomplete(run.layout(), run.input_point(pt), run.input_point(q_other));
                       AffinePoint v = run.value(r);
                       if (x) {
                         v.x += Fp::one();
                         v.y = (pt.y - q_other.y) * (q_other.x - v.x) * (pt.x - q_other.x).inverse() - q_other.y;
                       } else {
                         v.y += Fp::one();
                       }
                       run.asg().set(r.x, v.x);
                       run.asg().set(r.y, v.y);
                     }});
  }
  return out;
}

TEST(ActionCoverage, EveryConstraintAloneStopsSomeDishonestWitness) {
  const ActionCircuit& circuit = ActionCircuit::get();
  const Honest& h = honest();
  const ActionAssignment honest_layout = circuit.synthesize(h.plan);
  const ConstraintNames honest_names(circuit.cs(), *honest_layout.asg);
  const std::set<std::string> all = honest_names.all();
  std::map<std::string, std::string> covered;  // constraint -> the first witness that breaks it alone
  std::size_t witnesses = 0;
  // A gadget laid out alone is named from its own constraint system (the
  // chips configured without the action's gates: same names, other indices).
  auto record = [&](const std::string& why, const zk::Assignment& asg, const std::vector<zk::Failure>& fs,
                    const zk::ConstraintSystem* cs = nullptr) {
    ++witnesses;
    const ConstraintNames names(cs ? *cs : circuit.cs(), asg);
    std::set<std::string> broken;
    for (const auto& f : fs) broken.insert(names.of(f));
    if (broken.size() == 1) covered.emplace(*broken.begin(), why);
    return broken;
  };
  auto lay_out = [&](const std::string& why, const std::function<void(ActionValues&)>& values,
                     const std::function<void(ActionPlan&)>& plan,
                     const std::function<void(zk::Assignment&, const ActionCells&)>& cells, bool alone) {
    SCOPED_TRACE(why);
    ActionValues v = h.values;
    if (values) values(v);
    ActionPlan p = plan_action(v);
    if (plan) plan(p);
    const ActionAssignment a = circuit.synthesize(p);
    ASSERT_FALSE(a.asg->error()) << a.asg->error()->message;
    if (cells) cells(*a.asg, ActionCells(a));
    const auto fs = zk::Checker(circuit.cs(), *a.asg).check();
    EXPECT_FALSE(fs.empty()) << "accepted";
    const auto broken = record(why, *a.asg, fs);
    if (alone) {
      std::string list;
      for (const auto& b : broken) list += "\n  " + b;
      EXPECT_EQ(broken.size(), 1u) << "written to break one constraint, it breaks:" << list;
    }
  };
  for (const Case& k : all_cases()) lay_out(k.why, k.values, k.plan, nullptr, false);
  for (const CopyCase& k : copy_cases()) lay_out(k.why, k.values, k.plan, k.cells, false);
  for (const Witness& w : coverage_witnesses()) lay_out(w.why, w.values, w.plan, w.cells, true);
  if (::testing::Test::HasFatalFailure()) return;
  std::vector<GadgetWitness> gadget = gadget_witnesses();
  for (const auto& family : testing::gadget_witness_families())
    for (GadgetWitness& w : family()) gadget.push_back(std::move(w));
  for (const GadgetWitness& w : gadget) {
    SCOPED_TRACE(w.why);
    testing::Trial run;
    w.build(run);
    ASSERT_FALSE(run.asg().error()) << run.asg().error()->message;
    const auto broken = record(w.why, run.asg(), run.check(), &testing::cs());
    std::string list;
    for (const auto& b : broken) list += "\n  " + b;
    EXPECT_EQ(broken.size(), 1u) << "written to break one constraint, it breaks:" << list;
  }

  // A prover that writes one cell of the honest layout otherwise.
  {
    zk::Assignment& asg = *honest_layout.asg;
    const zk::Checker checker(circuit.cs(), asg);
    const auto& free_cells = honest_layout.layout->free_cells();
    const std::set<Cell> free(free_cells.begin(), free_cells.end());
    std::set<Cell> done;
    for (std::size_t r = 0; r < asg.num_regions(); ++r)
      for (const Cell& c : asg.region_cells(r)) {
        if (c.column.kind != zk::ColumnKind::advice || !done.insert(c).second) continue;
        const Fp old = asg.value(c);
        asg.set(c, old + Fp::one());
        const auto fs = checker.recheck({c});
        EXPECT_TRUE(free.contains(c) || !fs.empty())
            << zk::cell_name(circuit.cs(), c) << " in " << asg.region_name(r) << " changed alone went unnoticed";
        record("one cell written otherwise: " + zk::cell_name(circuit.cs(), c) + " in " + asg.region_name(r), asg,
               fs);
        asg.set(c, old);
      }
  }

  std::string missing, listed;
  std::size_t n_missing = 0;
  for (const auto& name : all) {
    const bool is_covered = covered.contains(name);
    const bool is_listed = redundant_constraints().contains(name);
    if (!is_covered && !is_listed) {
      missing += "\n  " + name;
      ++n_missing;
    }
    if (is_covered && is_listed) listed += "\n  " + name + " (broken alone by: " + covered.at(name) + ")";
  }
  for (const auto& [name, why] : redundant_constraints())
    EXPECT_TRUE(all.contains(name)) << "the redundant table names no constraint of the circuit: " << name;
  std::printf("%zu constraints: %zu covered by %zu dishonest witnesses, %zu redundant\n", all.size(), covered.size(),
              witnesses, redundant_constraints().size());
  EXPECT_EQ(n_missing, 0u) << "constraints no dishonest witness breaks alone:" << missing;
  EXPECT_TRUE(listed.empty()) << "listed as redundant, yet broken alone (take them off):" << listed;
}

// One dishonest witness of each kind the coverage counts (a gate's
// polynomial, a copy, a constant, a lookup), each breaking that one
// constraint alone, proven by the test-only prover with the real proving key
// and refused by the verifier with the built-in verifying key. The rest stay
// checker-only: a proof costs seconds.
TEST(ActionCoverage, OneWitnessOfEachKindProvenWithTheRealKeyIsRefused) {
  const ActionCircuit& circuit = ActionCircuit::get();
  const Honest& h = honest();
  std::vector<std::pair<Witness, std::string>> sample;  // the witness and the kind of what it breaks
  for (const Witness& w : coverage_witnesses()) {
    if (w.why == "the Merkle swap bit of 2 at level 3") sample.emplace_back(w, "gate ");
    if (w.why == "NoteCommit's piece a into the x(g_d) row: the note commits to another message")
      sample.emplace_back(w, "copy ");
    if (w.why == "the level number of Merkle level 5 as 6") sample.emplace_back(w, "copy ");
  }
  // A word of a running sum out of its range: z_5 of the first range check
  // one more (word 4 is then z_4 - 2^10 z_5, below zero).
  sample.emplace_back(Witness{"a range check's word out of range", nullptr, nullptr,
                              [](zk::Assignment& asg, const ActionCells& c) {
                                const std::size_t r = c.region("range check note-commit a prime");
                                const Cell z5{zk::AdviceColumn{10}, c.start(r) + 5};
                                asg.set(z5, asg.value(z5) + Fp::one());
                              }},
                      "lookup ");
  ASSERT_EQ(sample.size(), 4u);
  const zk::ProvingKey& pk = action_proving_key();
  const std::size_t length = zk::proof_length(pk.vk, 1);
  auto rng = orchard::testing::seeded(60);
  for (const auto& [w, kind] : sample) {
    SCOPED_TRACE(w.why);
    ActionValues v = h.values;
    if (w.values) w.values(v);
    ActionPlan p = plan_action(v);
    if (w.plan) w.plan(p);
    const ActionAssignment a = circuit.synthesize(p);
    ASSERT_FALSE(a.asg->error()) << a.asg->error()->message;
    if (w.cells) w.cells(*a.asg, ActionCells(a));
    const auto fs = zk::Checker(circuit.cs(), *a.asg).check();
    const ConstraintNames names(circuit.cs(), *a.asg);
    std::set<std::string> broken;
    for (const auto& f : fs) broken.insert(names.of(f));
    ASSERT_EQ(broken.size(), 1u) << testing::describe(fs);
    EXPECT_EQ(broken.begin()->rfind(kind, 0), 0u) << *broken.begin();
    if (w.why.find("level number") != std::string::npos) {
      EXPECT_NE(broken.begin()->find("from a constant"), std::string::npos) << *broken.begin();
    }

    const auto proof = zk::testing::create_proof_unchecked(zk::Params::get(), pk, std::span(a.asg.get(), 1), rng, length);
    ASSERT_TRUE(proof.has_value()) << proof.error().message;
    const std::vector<zk::PublicInputs> inputs = {a.asg->public_inputs()};
    EXPECT_FALSE(zk::verify_proof(zk::Params::get(), action_verifying_key(), inputs, *proof).has_value())
        << "verified";
  }
}

}  // namespace
}  // namespace zuv::orchard::circuit
