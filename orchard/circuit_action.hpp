#pragma once
// The action circuit: one action of a bundle per circuit instance, every chip
// of circuit_chips.hpp wired into the statement, one instance column for the
// public inputs, and the floor plan that places it all in 2^11 rows.
//
// Public inputs (rows of the instance column), each copy-constrained to the
// advice cell that computes or uses it:
//   0 anchor   1 x(cv_net)   2 y(cv_net)   3 nf   4 x(rk)   5 y(rk)   6 cmx
//   7 enableSpends   8 enableOutputs
// The identity is (0, 0) in both coordinates.
//
// Which gates enforce which condition (gate names as in the constraint
// system; "copy" are copy constraints, "range" the 10-bit lookup on a10):
//   points     g_d_old, pk_d_old, ak, g_d_new, pk_d_new are witnessed with
//              "witness point" (on the curve, so never (0, 0)).
//   old note   cm_old = NoteCommit_rcm_old(g_d_old, pk_d_old, v_old, rho_old,
//              psi_old): "note-commit left *", "sinsemilla left *" and its
//              generator lookup, the fixed-base gates for [rcm_old]R,
//              "complete addition", range checks; the five inputs are copies of
//              the cells below. cm_old is this computed point, never witnessed.
//              v_old < 2^64 follows from the value's pieces (8 + 50 + 6 bits).
//   path       32 levels of "merkle left/right swap", "merkle ... decomposition"
//              and Sinsemilla from x(cm_old) (copy), each level's node a copy of
//              the previous parent; position bits boolean in the swap gate;
//              "action / root is the anchor unless v_old = 0".
//   value      "action / value balance" (v_old - v_new = sign * magnitude),
//              "fixed-base short *" ([sign magnitude]V, magnitude < 2^64, sign
//              +-1), fixed-base full width for [rcv]R, "complete addition",
//              copies of x and y into rows 1 and 2.
//   nullifier  "poseidon *" over copies of nk and rho_old; "action / nf scalar"
//              (hash + psi_old); the base-field fixed-base gates with "base-field
//              scalar canonicity" (the scalar below p, else a second nullifier
//              for one note); "complete addition" with a copy of cm_old; x is
//              the nf cell, copied into row 3.
//   rk         fixed-base full width for [alpha]G, "complete addition" with a
//              copy of ak; copies into rows 4 and 5.
//   address    "commit-ivk canonicity" (x(ak), nk below p), Sinsemilla and the
//              fixed-base gates give ivk; "variable-base *" with its overflow
//              check computes [ivk]g_d_old, the base copied into every part of
//              the multiplication (its incomplete additions are sound only
//              with one base throughout: circuit_ecc.hpp); the result is
//              copy-constrained to pk_d_old, x and y.
//   constants  z_255 = 0 (variable-base), z_W = 0 (each fixed-base; z_22 of
//              the short one bounds the magnitude), Poseidon's capacity, each
//              Sinsemilla Q and Merkle level number: tied to the constants
//              column. A copy or constant that is dropped or re-witnessed
//              lets a prover prove a false statement; the wiring and copy
//              soundness tests name each one.
//   new note   as the old note on the right chip, with rho_new a copy of the
//              nf cell; x(cm_new) copied into row 6.
//   flags      "action / spends enabled unless v_old = 0" and "action / outputs
//              enabled unless v_new = 0" over copies of rows 7 and 8.
//
// Floor plan (k = 11, usable rows 0..2041): lanes of circuit_layout.hpp.
//   left  a0-a4   old note commitment hash, Merkle levels 0-15, CommitIvk hash
//   right a5-a9   Merkle levels 16-31, new note commitment hash, Poseidon
//   range a10     every range check, from row 0
//   wide  a0-a9   from kWideStart: the witnessed points, the action row pair,
//                 then every fixed-base, variable-base and complete addition
// The layout never depends on witness values; ActionCircuit::rows() reports
// what one action takes.
//
// Budget rules the proof's fixed length depends on (checked by the tests and
// printed by orchard/tools/action_budget): 11 advice columns, rotations 0 and
// +1, 3 lookups, 13 equality columns (2 permutation products), degree <= 9.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "orchard/circuit_chips.hpp"
#include "orchard/circuit_poseidon.hpp"
#include "orchard/proof.hpp"
#include "zk/keygen.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Fq;

inline constexpr unsigned kActionK = 11;
inline constexpr std::size_t kPublicInputs = 9;
enum PublicRow : std::size_t { kAnchor, kCvX, kCvY, kNf, kRkX, kRkY, kCmx, kEnableSpends, kEnableOutputs };
inline constexpr std::size_t kPathLevels = 32;

// Rows of the lanes beside each other before the wide lane starts.
inline constexpr std::size_t kLeftLaneRows = kNoteCommitLaneRows + 16 * kMerkleLevelRows + kCommitIvkLaneRows;
inline constexpr std::size_t kRightLaneRows = 16 * kMerkleLevelRows + kNoteCommitLaneRows + kPoseidonRows;
inline constexpr std::size_t kWideStart = kLeftLaneRows > kRightLaneRows ? kLeftLaneRows : kRightLaneRows;

using PublicValues = std::array<Fp, kPublicInputs>;

// The action statement as values: the public inputs and the witness.
struct ActionValues {
  PublicValues pub{};
  std::array<Fp, kPathLevels> path{};  // siblings from the leaf upwards
  std::uint32_t position = 0;
  AffinePoint g_d_old, pk_d_old;
  std::uint64_t v_old = 0;
  Fp rho_old, psi_old;
  Fq rcm_old;
  Fq alpha;
  AffinePoint ak;
  Fp nk;
  Fq rivk;
  AffinePoint g_d_new, pk_d_new;
  std::uint64_t v_new = 0;
  Fp psi_new;
  Fq rcm_new, rcv;
};

// The public inputs of an action as field elements; refuses encodings that
// are not canonical field elements or points.
Result<PublicValues> decode_public(const ActionInstance& in);
// The whole statement; refuses malformed witness encodings.
Result<ActionValues> decode_action(const ActionInstance& in, const ActionWitness& w);

// Every witness the circuit assigns, gadget by gadget. plan_action computes
// it honestly from the values; a test may change any part before laying it
// out (a dishonest prover controls exactly these values).
struct ActionPlan {
  PublicValues pub{};
  AffinePoint g_d_old, pk_d_old, ak, g_d_new, pk_d_new;
  Fp v_old, v_new, magnitude, sign, rho_old, psi_old, nk, psi_new;
  NoteCommitWitness note_old;
  std::array<MerkleLevelWitness, kPathLevels> merkle;
  PoseidonWitness nf_hash;
  Fp nf_scalar;
  FixedBaseWitness nf_mul;
  BaseFieldCanonWitness nf_canon;
  CompleteAddWitness nf_add;  // [scalar]K + cm_old
  FixedBaseWitness rk_mul;
  CompleteAddWitness rk_add;  // ak + [alpha]G
  CommitIvkWitness ivk;
  VarBaseWitness pk_d_mul;    // [ivk]g_d_old
  FixedBaseWitness cv_v_mul, cv_r_mul;
  CompleteAddWitness cv_add;  // [sign magnitude]V + [rcv]R
  NoteCommitWitness note_new;
};
ActionPlan plan_action(const ActionValues& v);

// The public inputs a plan's own computation gives (the root of its path,
// its cv, nf, rk and cmx), with the flags of plan.pub.
PublicValues outputs_of(const ActionPlan& plan);

// Rows one action takes on each lane, and the highest row used plus one.
struct ActionRows {
  std::size_t left = 0, right = 0, wide = 0, range = 0, used = 0;
};

// One laid-out action: the assignment and the layout's record of free cells.
struct ActionAssignment {
  std::unique_ptr<zk::Assignment> asg;
  std::unique_ptr<Layout> layout;
  ActionRows rows;
  std::size_t action_region = 0;  // index of the region holding the action's own cells
};

class ActionCircuit {
 public:
  // Configured once per process.
  static const ActionCircuit& get();

  const zk::ConstraintSystem& cs() const { return cs_; }
  const OrchardChips& chips() const { return chips_; }
  zk::InstanceColumn instance() const { return instance_; }

  // Lays one action out from its plan (k = 11, public inputs plan.pub).
  ActionAssignment synthesize(const ActionPlan& plan) const;

 private:
  ActionCircuit();

  zk::ConstraintSystem cs_;
  OrchardChips chips_;
  zk::InstanceColumn instance_;
  Selector q_action_;
};

// Keys of the circuit. build_action_keys builds them anew from a fixed plan
// (the benchmark times it); action_proving_key builds them once per process,
// on the first caller's thread with the worker pool, concurrent first callers
// waiting for the one build.
Result<zk::ProvingKey> build_action_keys();
const zk::ProvingKey& action_proving_key();

// The rows on which the keygen layout enables each selector, one vector of
// 2^k flags per selector (what the generated verifying key data records).
std::vector<std::vector<bool>> action_keygen_selector_rows();

// The verifying key from the generated data (action_verifying_key.hpp) and
// the circuit's own constraint system, combined with the recorded selector
// rows: no keygen and no layout. Loaded once per process, in milliseconds.
const zk::VerifyingKey& action_verifying_key();

}  // namespace zuv::orchard::circuit
