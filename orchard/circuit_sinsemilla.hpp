#pragma once
// Sinsemilla in the circuit: the hash to a point over a message given as
// pieces of whole 10-bit words, the commitments built on it, and the Merkle
// hash with its conditional swap. The chip takes five advice columns (the
// action circuit has two copies, on a0-a4 and a5-a9) and its own lookup into
// the 1,024-row table (j, x(S(j)), y(S(j))).
//
// Hash region, one row per word plus a final row:
//   c0 x_A   c1 x_P   c2 z   c3 lambda1   c4 lambda2
// Row i adds S(m_i) to the accumulator A_i and A_i again:
//   A_{i+1} = (A_i + S(m_i)) + A_i, with lambda1 and lambda2 the two slopes.
// y_A is never a cell: Y_A = (lambda1 + lambda2)(x_A - x_R) = 2 y_A. The first
// x_A is x(Q) (a constant), and 2 y(Q) = Y_A on the first row (y(Q) in a fixed
// column of the chip's own: the two chips may start hashes on one row). Each
// piece is a running sum z_0 = piece, z_{j+1} = (z_j - m_j) / 2^10. A fixed
// tag column tells the rows apart: 1 a word inside a piece (m = z - 2^10 z_next),
// 3 the last word of a piece another follows (m = z, so the piece has exactly
// its words), 2 the last word of the last piece (the next row holds x_A and,
// in c3, y_A of the result), 0 no word.
//
// The step's slopes are free when x_A = x_P or x_A = x_R (A_i = +-S(m_i), or
// A_i + S(m_i) = +-A_i): the gate then accepts more than one next accumulator.
// Those cases are unreachable rather than refused: A_i is Q plus a sum of
// generators S(j), all hashed to the curve with no known discrete logarithms
// between them, so meeting one means finding a linear relation among the
// generators (the protocol's bottom outcome, which an honest hash never
// meets either). The Merkle hash, NoteCommit and CommitIvk rest on this.
//
// MerkleCRH at height l, for (left, right) = swap(bit, node, sibling):
//   pieces a = l + 2^10 left[0..240) (250 bits), b = left[240..255) +
//   2^15 right[0..5) (20 bits), c = right[5..255) (250 bits); 52 words.
//   swap row:       c0 node, c1 sibling, c2 left, c3 right, c4 bit
//   hash:           53 rows
//   decomposition:  row 0 a, b, c, left, right; row 1 z_1(a), z_1(b), b_1, b_2, l
//   with b_1, b_2 (5 bits each) checked on the range lane. 56 rows per level.
//
// Inputs: the pieces (witnessed in the hash region; gadgets copy the running
// sums they need), the Merkle node cell. Free: c1, c2 and c4 of a hash's
// final row (read by its last step only through factors that vanish there).
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "orchard/circuit_ecc.hpp"
#include "orchard/circuit_layout.hpp"
#include "orchard/circuit_range.hpp"
#include "zk/constraint_system.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Limbs;
using pasta::PallasPoint;

// Rows: a hash of n words takes n + 1 rows of the chip's lane.
inline constexpr std::size_t sinsemilla_hash_rows(std::size_t words) { return words + 1; }
inline constexpr std::size_t kMerkleLevelRows = 56;
inline constexpr std::size_t kMerkleLevelRangeRows = 4;

// The generator table in three table columns; its index column doubles as
// the 10-bit range table.
struct SinsemillaTable {
  FixedColumn index, x, y;
  static SinsemillaTable configure(zk::ConstraintSystem& cs);
  void load(zk::Assignment& asg) const;
};

// A message piece: a value below 2^(10 words).
struct MessagePiece {
  Fp value;
  std::size_t words = 0;
};

struct SinsemillaWitness {
  AffinePoint q;
  std::vector<MessagePiece> pieces;
  std::vector<Fp> z;                 // per word: the running sum of its piece
  std::vector<Fp> x_a, x_p, lambda1, lambda2;  // per word
  AffinePoint result;
};
SinsemillaWitness sinsemilla_witness(const PallasPoint& q, std::span<const MessagePiece> pieces);

struct SinsemillaHash {
  EccPoint point;
  std::vector<std::vector<Cell>> z;  // per piece, its running sum cells z_0..z_{words-1}
};

class SinsemillaChip {
 public:
  static SinsemillaChip configure(zk::ConstraintSystem& cs, const std::array<AdviceColumn, 5>& cols,
                                  const SinsemillaTable& table, Lane lane, const std::string& tag);

  // HashToPoint(domain, message) for Q = Q(domain).
  SinsemillaHash hash_to_point(Layout& layout, std::string_view domain, std::span<const MessagePiece> pieces) const;
  SinsemillaHash hash_to_point(Layout& layout, const SinsemillaWitness& w) const;
  // HashToPoint(domain || "-M", message) + [r] R(domain), with the complete addition.
  EccPoint commit(Layout& layout, const EccChip& ecc, std::string_view domain, std::span<const MessagePiece> pieces,
                  FixedBaseId r_base, const Limbs& r) const;
  // Its x-coordinate.
  Cell short_commit(Layout& layout, const EccChip& ecc, std::string_view domain, std::span<const MessagePiece> pieces,
                    FixedBaseId r_base, const Limbs& r) const;

  const std::array<AdviceColumn, 5>& columns() const { return c_; }
  Lane lane() const { return lane_; }

 private:
  std::array<AdviceColumn, 5> c_;
  FixedColumn y_q_, tag_;
  Selector q_s4_;
  Lane lane_ = Lane::left;
};

// The pieces of one Merkle hash.
struct MerkleLevelWitness {
  unsigned level = 0;
  Fp node, sibling;
  bool right_child = false;  // the position bit: node is the right child
  Fp left, right;
  Fp b1, b2;
  SinsemillaWitness hash;
};
MerkleLevelWitness merkle_level_witness(unsigned level, const Fp& node, const Fp& sibling, bool right_child);

class MerkleChip {
 public:
  static MerkleChip configure(zk::ConstraintSystem& cs, const SinsemillaChip& sinsemilla, const RangeCheckChip& range,
                              const std::string& tag);
  // The parent of `node` at height `level`; `right_child` is the position bit.
  Cell level(Layout& layout, unsigned level, const Cell& node, const Fp& sibling, bool right_child) const;
  Cell level(Layout& layout, const Cell& node, const MerkleLevelWitness& w) const;

 private:
  SinsemillaChip sinsemilla_;
  RangeCheckChip range_;
  Selector q_swap_, q_decompose_;
};

}  // namespace zuv::orchard::circuit
