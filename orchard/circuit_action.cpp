/*
 * Proves one action in the circuit. decode_action turns the byte encodings of an ActionInstance
 * and ActionWitness into field elements and points, and plan_action computes every intermediate
 * value outside the circuit. ActionCircuit::synthesize places those values into cells and ties
 * each result to the public inputs with equality constraints, while outputs_of reads from a plan
 * the public values it yields. The gates are configured once in a static ActionCircuit. The
 * proving key comes from keygen on a layout built from fixed dummy values and must match the
 * verifying key decoded from compiled-in data.
 */
#include "orchard/circuit_action.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "orchard/action_verifying_key.hpp"
#include "orchard/sinsemilla.hpp"
#include "zk/key_encoding.hpp"
#include "zk/params.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Fq;
using pasta::Limbs;
using pasta::PallasPoint;

namespace {

Fp fp_bool(bool b) { return b ? Fp::one() : Fp::zero(); }

// Decodes and converts to affine coordinates; an encoding that is not a point gives nothing.
std::optional<AffinePoint> point(const Bytes32& b) {
  const auto p = PallasPoint::from_bytes_vartime(b);
  if (!p) return std::nullopt;
  return AffinePoint::of(*p);
}

}  // namespace

// ---------- values from their encodings ----------

Result<PublicValues> decode_public(const ActionInstance& in) {
  const auto anchor = Fp::from_bytes(in.anchor), nf = Fp::from_bytes(in.nf), cmx = Fp::from_bytes(in.cmx);
  const auto cv = point(in.cv_net), rk = point(in.rk);
  // All five decodings are tried first, and the first failure in this order is the one reported.
  if (!anchor) return fail("anchor is not a field element");
  if (!cv) return fail("cv_net is not a point");
  if (!nf) return fail("nullifier is not a field element");
  if (!rk) return fail("rk is not a point");
  if (!cmx) return fail("cmx is not a field element");
  PublicValues pub;
  pub[kAnchor] = *anchor;
  pub[kCvX] = cv->x;
  pub[kCvY] = cv->y;
  pub[kNf] = *nf;
  pub[kRkX] = rk->x;
  pub[kRkY] = rk->y;
  pub[kCmx] = *cmx;
  pub[kEnableSpends] = fp_bool(in.enable_spend);
  pub[kEnableOutputs] = fp_bool(in.enable_output);
  return pub;
}

Result<ActionValues> decode_action(const ActionInstance& in, const ActionWitness& w) {
  ActionValues v;
  auto pub = decode_public(in);
  if (!pub) return fail(pub.error());
  v.pub = *pub;
  for (std::size_t l = 0; l < kPathLevels; ++l) {
    const auto node = Fp::from_bytes(w.path[l]);
    if (!node) return fail("path node is not a field element");
    v.path[l] = *node;
  }
  v.position = w.position;
  const auto g_d_old = point(w.g_d_old), pk_d_old = point(w.pk_d_old), ak = point(w.ak);
  const auto g_d_new = point(w.g_d_new), pk_d_new = point(w.pk_d_new);
  const auto rho_old = Fp::from_bytes(w.rho_old), psi_old = Fp::from_bytes(w.psi_old), nk = Fp::from_bytes(w.nk);
  const auto psi_new = Fp::from_bytes(w.psi_new);
  const auto rcm_old = Fq::from_bytes(w.rcm_old), rcm_new = Fq::from_bytes(w.rcm_new), alpha = Fq::from_bytes(w.alpha);
  const auto rivk = Fq::from_bytes(w.rivk), rcv = Fq::from_bytes(w.rcv);
  // Witness errors are not told apart: any bad field gives the same message.
  if (!g_d_old || !pk_d_old || !ak || !g_d_new || !pk_d_new || !rho_old || !psi_old || !nk || !psi_new || !rcm_old ||
      !rcm_new || !alpha || !rivk || !rcv)
    return fail("malformed witness");
  v.g_d_old = *g_d_old;
  v.pk_d_old = *pk_d_old;
  v.v_old = w.v_old;
  v.rho_old = *rho_old;
  v.psi_old = *psi_old;
  v.rcm_old = *rcm_old;
  v.alpha = *alpha;
  v.ak = *ak;
  v.nk = *nk;
  v.rivk = *rivk;
  v.g_d_new = *g_d_new;
  v.pk_d_new = *pk_d_new;
  v.v_new = w.v_new;
  v.psi_new = *psi_new;
  v.rcm_new = *rcm_new;
  v.rcv = *rcv;
  return v;
}

// ---------- the plan ----------

ActionPlan plan_action(const ActionValues& v) {
  ActionPlan p;
  p.pub = v.pub;
  p.g_d_old = v.g_d_old;
  p.pk_d_old = v.pk_d_old;
  p.ak = v.ak;
  p.g_d_new = v.g_d_new;
  p.pk_d_new = v.pk_d_new;
  p.v_old = Fp::from_u64(v.v_old);
  p.v_new = Fp::from_u64(v.v_new);
  // v_old 5 and v_new 8 give negative, magnitude 3 and sign -1, so the gate's v_old - v_new - sign
  // * magnitude is 5 - 8 + 3 = 0.
  const bool negative = v.v_new > v.v_old;
  const std::uint64_t magnitude = negative ? v.v_new - v.v_old : v.v_old - v.v_new;
  p.magnitude = Fp::from_u64(magnitude);
  p.sign = negative ? -Fp::one() : Fp::one();
  p.rho_old = v.rho_old;
  p.psi_old = v.psi_old;
  p.nk = v.nk;
  p.psi_new = v.psi_new;

  p.note_old = note_commit_witness(NoteCommitInputs::of(v.g_d_old, v.pk_d_old, v.v_old, v.rho_old, v.psi_old, v.rcm_old));
  // The Merkle leaf is the x-coordinate of the old commitment point.
  const AffinePoint cm_old = p.note_old.sum.r;

  Fp node = cm_old.x;
  for (unsigned l = 0; l < kPathLevels; ++l) {
    // Bit l of position chooses the node's side at level l: position 5 sets the bit at levels 0
    // and 2 only.
    p.merkle[l] = merkle_level_witness(l, node, v.path[l], ((v.position >> l) & 1) != 0);
    node = p.merkle[l].hash.result.x;
  }

  p.nf_hash = poseidon_witness(v.nk, v.rho_old);
  // The nullifier's scalar is the Poseidon output plus psi_old in the base field; its limbs feed a
  // fixed-base multiplication, and cm_old is then added to the product.
  p.nf_scalar = p.nf_hash.states[kPoseidonRows - 1][0] + v.psi_old;
  const Limbs scalar = p.nf_scalar.to_limbs();
  p.nf_mul = fixed_base_witness(FixedBaseId::nullifier_k, scalar);
  p.nf_canon = base_field_canon_witness(scalar);
  // The nullifier is the x-coordinate of this sum, which also becomes the new note's rho below.
  p.nf_add = complete_add_witness(p.nf_mul.last.r, cm_old);

  p.rk_mul = fixed_base_witness(FixedBaseId::spend_auth_g, v.alpha.to_limbs());
  p.rk_add = complete_add_witness(v.ak, p.rk_mul.last.r);

  p.ivk = commit_ivk_witness(CommitIvkInputs::of(v.ak.x, v.nk, v.rivk));
  // ivk is the x-coordinate of the CommitIvk result; multiplying g_d_old by it gives the point the
  // circuit compares with pk_d_old.
  p.pk_d_mul = var_base_witness(p.ivk.sum.r.x, v.g_d_old);

  p.cv_v_mul = fixed_base_short_witness(magnitude);
  p.cv_r_mul = fixed_base_witness(FixedBaseId::value_commit_r, v.rcv.to_limbs());
  // Multiplying y by sign negates the point when v_new exceeds v_old, which gives the signed value
  // term of the commitment.
  const AffinePoint signed_v = {p.cv_v_mul.last.r.x, p.sign * p.cv_v_mul.last.r.y};
  p.cv_add = complete_add_witness(signed_v, p.cv_r_mul.last.r);

  p.note_new = note_commit_witness(
      NoteCommitInputs::of(v.g_d_new, v.pk_d_new, v.v_new, p.nf_add.r.x, v.psi_new, v.rcm_new));
  return p;
}

// Keeps the two flags from plan.pub and takes the other seven values from the plan's results.
PublicValues outputs_of(const ActionPlan& plan) {
  PublicValues out = plan.pub;
  out[kAnchor] = plan.merkle[kPathLevels - 1].hash.result.x;
  out[kCvX] = plan.cv_add.r.x;
  out[kCvY] = plan.cv_add.r.y;
  out[kNf] = plan.nf_add.r.x;
  out[kRkX] = plan.rk_add.r.x;
  out[kRkY] = plan.rk_add.r.y;
  out[kCmx] = plan.note_new.sum.r.x;
  return out;
}

// ---------- the circuit ----------

ActionCircuit::ActionCircuit() : chips_(OrchardChips::configure(cs_)) {
  // Equality is enabled on the instance column so that cells can be copied from public inputs and
  // constrained to them.
  instance_ = cs_.instance_column("public inputs");
  cs_.enable_equality(instance_);
  const auto& a = chips_.advice;
  const Expression one = Expression::constant(1);
  // Row 0: a0 v_old, a1 v_new, a2 magnitude, a3 sign, a4 root, a5 anchor,
  // a6 enableSpends, a7 enableOutputs. Row 1: a0 Poseidon(nk, rho_old),
  // a1 psi_old, a2 the nullifier's scalar.
  const Expression v_old = a[0].cur(), v_new = a[1].cur(), magnitude = a[2].cur(), sign = a[3].cur(),
                   root = a[4].cur(), anchor = a[5].cur(), spends = a[6].cur(), outputs = a[7].cur();
  const Expression hash = a[0].next(), psi = a[1].next(), scalar = a[2].next();
  q_action_ = cs_.selector("action q");
  cs_.create_gate("action", q_action_,
                  {{"value balance", v_old - v_new - sign * magnitude},
                   {"root is the anchor unless v_old = 0", v_old * (root - anchor)},
                   {"spends enabled unless v_old = 0", v_old * (one - spends)},
                   {"outputs enabled unless v_new = 0", v_new * (one - outputs)},
                   {"nf scalar", scalar - (hash + psi)}});
}

// Configured on first use and then shared; its gates and columns stay fixed from then on.
const ActionCircuit& ActionCircuit::get() {
  static const ActionCircuit circuit;
  return circuit;
}

ActionAssignment ActionCircuit::synthesize(const ActionPlan& p) const {
  ActionAssignment out;
  std::vector<std::vector<Fp>> pub(1, std::vector<Fp>(p.pub.begin(), p.pub.end()));
  out.asg = std::make_unique<zk::Assignment>(cs_, kActionK, std::move(pub));
  zk::Assignment& asg = *out.asg;
  chips_.load_tables(asg);
  out.layout = std::make_unique<Layout>(asg);
  Layout& layout = *out.layout;
  // The wide lane starts at kWideStart, and rows.wide below counts from there.
  layout.set_next(Lane::wide, kWideStart);
  const auto& a = chips_.advice;
  const EccChip& ecc = chips_.ecc;
  auto public_cell = [&](PublicRow row) { return asg.instance_cell(instance_, row); };

  // The action's own cells: values, the scalar pieces of the value balance,
  // the flags, and the nullifier's scalar.
  Region act = layout.region("action", Lane::wide, 2);
  out.action_region = act.index();
  const Cell v_old = act.assign_advice(a[0], 0, p.v_old);
  const Cell v_new = act.assign_advice(a[1], 0, p.v_new);
  const Cell magnitude = act.assign_advice(a[2], 0, p.magnitude);
  const Cell sign = act.assign_advice(a[3], 0, p.sign);
  // The anchor and flags are copied from the instance column, so the gate checks the public values
  // themselves.
  act.assign_advice_from_instance(instance_, kAnchor, a[5], 0);
  act.assign_advice_from_instance(instance_, kEnableSpends, a[6], 0);
  act.assign_advice_from_instance(instance_, kEnableOutputs, a[7], 0);
  const Cell psi_old = act.assign_advice(a[1], 1, p.psi_old);
  // Only row 0 enables the gate; its expressions read row 1 through next().
  act.enable_selector(q_action_, 0);
  // Cells that only feed gadgets.
  Region inputs = layout.region("action inputs", Lane::wide, 1);
  const Cell rho_old = inputs.assign_advice(a[0], 0, p.rho_old);
  const Cell nk = inputs.assign_advice(a[1], 0, p.nk);
  const Cell psi_new = inputs.assign_advice(a[2], 0, p.psi_new);

  const EccPoint g_d_old = ecc.witness_point(layout, p.g_d_old);
  const EccPoint pk_d_old = ecc.witness_point(layout, p.pk_d_old);
  const EccPoint ak = ecc.witness_point(layout, p.ak);
  const EccPoint g_d_new = ecc.witness_point(layout, p.g_d_new);
  const EccPoint pk_d_new = ecc.witness_point(layout, p.pk_d_new);

  // The old note's commitment, and the path from it to the root.
  const EccPoint cm_old = chips_.note_commit[0].commit(layout, g_d_old, pk_d_old, v_old, rho_old, psi_old, p.note_old);
  Cell node = cm_old.x;
  // Levels 0 to 15 use the first Merkle chip and the rest use the second.
  for (unsigned l = 0; l < kPathLevels; ++l) node = chips_.merkle[l < 16 ? 0 : 1].level(layout, node, p.merkle[l]);
  // The root lands in a4 of row 0, where the gate compares it with the anchor.
  copy_with_value(act, node, a[4], 0, p.merkle[kPathLevels - 1].hash.result.x);

  // The spent note's address is derived from the keys that spend it.
  const Cell ivk = chips_.commit_ivk.commit(layout, ak.x, nk, p.ivk);
  const EccPoint derived = ecc.mul_variable(layout, ivk, g_d_old, p.pk_d_mul);
  // Both coordinates are tied, so the spent address must come from ak and nk.
  asg.constrain_equal(derived.x, pk_d_old.x);
  asg.constrain_equal(derived.y, pk_d_old.y);

  // The nullifier.
  const Cell hash = chips_.poseidon.hash(layout, nk, rho_old, p.nf_hash);
  // The hash is copied into row 1 and the scalar is assigned beside it, so the gate's nf scalar
  // rule binds the two.
  copy_with_value(act, hash, a[0], 1, p.nf_hash.states[kPoseidonRows - 1][0]);
  const Cell scalar = act.assign_advice(a[2], 1, p.nf_scalar);
  const EccPoint nf_base = ecc.mul_fixed_base_field(layout, scalar, p.nf_mul, p.nf_canon);
  const EccPoint nf = ecc.add(layout, nf_base, cm_old, p.nf_add);
  // Only x is public for the nullifier, while rk and cv need both coordinates.
  asg.constrain_equal(nf.x, public_cell(kNf));

  // The randomised key.
  const EccPoint alpha_g = ecc.mul_fixed_full(layout, p.rk_mul);
  const EccPoint rk = ecc.add(layout, ak, alpha_g, p.rk_add);
  asg.constrain_equal(rk.x, public_cell(kRkX));
  asg.constrain_equal(rk.y, public_cell(kRkY));

  // The value commitment.
  const EccPoint value_v = ecc.mul_fixed_short(layout, magnitude, sign, p.cv_v_mul, p.sign);
  const EccPoint value_r = ecc.mul_fixed_full(layout, p.cv_r_mul);
  const EccPoint cv = ecc.add(layout, value_v, value_r, p.cv_add);
  asg.constrain_equal(cv.x, public_cell(kCvX));
  asg.constrain_equal(cv.y, public_cell(kCvY));

  // The new note, whose rho is the nullifier.
  const EccPoint cm_new = chips_.note_commit[1].commit(layout, g_d_new, pk_d_new, v_new, nf.x, psi_new, p.note_new);
  asg.constrain_equal(cm_new.x, public_cell(kCmx));

  out.rows.left = layout.next(Lane::left);
  out.rows.right = layout.next(Lane::right);
  // Row counts per lane are recorded with the assignment; used is the highest next row of any
  // lane, counted from row 0.
  out.rows.wide = layout.next(Lane::wide) - kWideStart;
  out.rows.range = layout.next(Lane::range);
  out.rows.used = std::max({layout.next(Lane::left), layout.next(Lane::right), layout.next(Lane::wide),
                            layout.next(Lane::range)});
  return out;
}

// ---------- keys ----------

namespace {

// Any values lay the circuit out alike; these are simply valid points.
ActionValues keygen_values() {
  // The five points are the generator times 1, 2, 3, 4 and 5; scalars and values keep their
  // defaults, and both flags are one.
  ActionValues v;
  const PallasPoint g = PallasPoint::generator();
  v.g_d_old = AffinePoint::of(g);
  v.pk_d_old = AffinePoint::of(g.dbl());
  v.ak = AffinePoint::of(g.dbl() + g);
  v.g_d_new = AffinePoint::of(g.dbl().dbl());
  v.pk_d_new = AffinePoint::of(g.dbl().dbl() + g);
  v.pub[kEnableSpends] = v.pub[kEnableOutputs] = Fp::one();
  return v;
}

}  // namespace

Result<zk::ProvingKey> build_action_keys() {
  const ActionCircuit& c = ActionCircuit::get();
  const ActionAssignment a = c.synthesize(plan_action(keygen_values()));
  return zk::keygen(zk::Params::get(), c.cs(), *a.asg);
}

std::vector<std::vector<bool>> action_keygen_selector_rows() {
  // The same dummy layout as build_action_keys, so these are the selector rows keygen sees.
  return ActionCircuit::get().synthesize(plan_action(keygen_values())).asg->selector_rows();
}

namespace {

// The circuit is fixed at compile time, and so is the key data: a failure
// here is a build fault, not an input.
[[noreturn]] void key_fault(const char* what, const std::string& why) {
  // Writes the message to standard error and aborts, so no caller receives an error to handle.
  std::fprintf(stderr, "action circuit %s: %s\n", what, why.c_str());
  std::abort();
}

}  // namespace

const zk::ProvingKey& action_proving_key() {
  // Keygen runs once, on first use, as the initialiser of a function-local static.
  static const zk::ProvingKey pk = [] {
    auto k = build_action_keys();
    if (!k) key_fault("keygen failed", k.error().message);
    // Proofs made with this key must verify under the generated one.
    if (k->vk.digest != action_verifying_key().digest)
      key_fault("keygen", "the verifying key data is not this circuit's; run zuv-action-verifying-key");
    return std::move(*k);
  }();
  return pk;
}

const zk::VerifyingKey& action_verifying_key() {
  static const zk::VerifyingKey vk = [] {
    const zk::ConstraintSystem& cs = ActionCircuit::get().cs();
    const std::span<const std::uint8_t> bits = action_selector_row_bits();
    const std::size_t rows = std::size_t{1} << kActionK, row_bytes = rows / 8;
    // Each selector takes rows / 8 bytes; any other total means the data was made for another
    // layout.
    if (bits.size() != cs.num_selectors() * row_bytes)
      key_fault("verifying key", "the selector rows are not this circuit's; run zuv-action-verifying-key");
    std::vector<std::vector<bool>> enabled(cs.num_selectors(), std::vector<bool>(rows));
    for (std::size_t s = 0; s < enabled.size(); ++s)
      for (std::size_t r = 0; r < rows; ++r) enabled[s][r] = ((bits[s * row_bytes + r / 8] >> (r % 8)) & 1) != 0;
    // Selectors are combined into the constraint system from the stored rows, so building the
    // verifying key needs no synthesis.
    auto combined = cs.combine_selectors(enabled, zk::ConstraintSystem::SelectorValues::left_out);
    if (!combined) key_fault("verifying key", combined.error().message);
    auto key = zk::decode_verifying_key(action_verifying_key_bytes(), std::move(combined->cs));
    if (!key) {
      const Error& e = key.error();
      // Only the first cause, if there is one, is added to the message.
      key_fault("verifying key", e.message + (e.causes.empty() ? "" : ": " + e.causes[0]));
    }
    return std::move(*key);
  }();
  return vk;
}

}  // namespace zuv::orchard::circuit
