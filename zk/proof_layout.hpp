#pragma once
// The shape of a proof for M instances of one circuit, shared by the prover
// and the verifier so that both walk the same order:
//
//   per instance: one commitment per advice column
//   theta
//   per instance, per lookup: A', S'                          (lookup.hpp)
//   beta, gamma
//   per instance: the permutation products Z_0 .. Z_{b-1},    (permutation.hpp)
//     then one product Z per lookup                           (lookup.hpp)
//   the random polynomial's commitment R                      (vanishing.hpp)
//   y
//   the d - 1 pieces of the quotient h                        (vanishing.hpp)
//   x
//   evaluations, in `polys` order: per instance the advice queries; the fixed
//   queries; r(x); sigma_i(x); per instance Z_a at x, wx (and w^u x but for the
//   last product), then per lookup Z(x), Z(wx), A'(x), A'(w^-1 x), S'(x)
//   x1, x2
//   the multipoint quotient's commitment F                    (multiopen.hpp)
//   x3
//   one value q_s(x3) per point set
//   x4
//   the opening: S, k rounds of (L_j, R_j), c, f              (ipa.hpp)
//   zero bytes up to the length the caller asked for
//
// Each argument adds its own commitments and openings (its `*_slots`
// functions); proof_layout calls them in the order above. Where every
// element sits (its 32-byte slot, its index among the proof's points) is
// read from here, never worked out again.
//
// Instance columns are never committed or evaluated in the proof: the
// verifier evaluates them at x from the public inputs.
#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "zk/keygen.hpp"

namespace zuv::zk {

struct OpenedPoly {
  enum class Kind : std::uint8_t {
    advice,
    fixed,
    random,
    sigma,
    permutation,
    lookup_product,
    lookup_input,
    lookup_table,
    vanishing,
  };
  static constexpr std::size_t from_key = static_cast<std::size_t>(-1);
  Kind kind;
  std::size_t instance = 0;  // for per-instance polynomials
  std::size_t index = 0;     // column, permutation product or lookup
  // Rotations in the order the evaluations are written (x * omega^r).
  std::vector<std::int64_t> rotations;
  std::size_t set = 0;  // its point set
  // Its commitment's index among the proof's points (the first piece's for
  // the quotient); from_key for fixed and sigma, whose commitments are in
  // the verifying key.
  std::size_t commitment = from_key;
};

class ProofLayout {
 public:
  // The proof's elements in transcript order, in sections of one kind.
  enum class Section : std::uint8_t {
    advice,           // points
    lookup_permuted,  // points
    products,         // points
    random,           // point
    quotient,         // points
    evaluations,      // scalars
    multiopen,        // point F
    set_values,       // scalars q_s(x3)
    ipa_points,       // points S, L_j, R_j
    ipa_scalars,      // scalars c, f
  };
  struct Run {
    bool points = false;
    std::size_t first = 0;  // index of its first element among the proof's points (or scalars)
    std::size_t count = 0;
    std::size_t slot = 0;   // 32-byte slot of its first element
  };

  // In the order of the evaluations in the proof; the quotient (combined
  // from its pieces at x, its value computed by the verifier) comes last.
  std::vector<OpenedPoly> polys;
  // Distinct point sets as ascending rotations, in order of first use.
  std::vector<std::vector<std::int64_t>> sets;

  // Building, in transcript order: a section's elements in one stretch.
  // One committed point for the polynomial (kind, instance, index).
  void commit(Section section, OpenedPoly::Kind kind, std::size_t instance, std::size_t index);
  void add_points(Section section, std::size_t count);
  void add_scalars(Section section, std::size_t count);
  // An evaluated polynomial; its commitment, when in the proof, was added before.
  void open(OpenedPoly::Kind kind, std::size_t instance, std::size_t index, std::vector<std::int64_t> rotations);

  const Run& run(Section section) const { return runs_[static_cast<std::size_t>(section)]; }
  // The slot of every point of the proof, in order.
  std::vector<std::size_t> point_slots() const;
  // Where (kind, instance, index) sits in `polys`.
  std::size_t find(OpenedPoly::Kind kind, std::size_t instance, std::size_t index) const;
  // The evaluation of polys[i] at x omega^rotation, from one per rotation.
  const Fp& at(const std::vector<std::vector<Fp>>& evals, std::size_t i, std::int64_t rotation) const;

  std::size_t points() const { return points_; }
  std::size_t scalars() const { return scalars_; }
  std::size_t bytes() const { return 32 * (points_ + scalars_); }

 private:
  Run& start(Section section, bool points, std::size_t count);
  using Key = std::tuple<OpenedPoly::Kind, std::size_t, std::size_t>;
  std::vector<Run> runs_ = std::vector<Run>(static_cast<std::size_t>(Section::ipa_scalars) + 1);
  std::map<Key, std::size_t> committed_, opened_;
  std::size_t points_ = 0, scalars_ = 0;
  Section last_ = Section::ipa_scalars;
  bool started_ = false;
};

ProofLayout proof_layout(const VerifyingKey& vk, std::size_t instances);

// Bytes of a proof for `instances` instances before its zero padding.
inline std::size_t proof_length(const VerifyingKey& vk, std::size_t instances) {
  return proof_layout(vk, instances).bytes();
}

}  // namespace zuv::zk
