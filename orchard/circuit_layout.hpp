#pragma once
// What every circuit chip of the action circuit shares: the eleven advice
// columns and the lanes they form, the row cursor that places regions, curve
// points as pairs of cells, and a few constants and 256-bit helpers.
//
// Lanes. a0-a4 ("left") and a5-a9 ("right") each carry one Sinsemilla chip;
// "wide" is a0-a9 (elliptic-curve work, the CommitIvk canonicity gate);
// "range" is a10, the 10-bit range-check column. A chip takes rows from the
// lane it works in; the action circuit's floor plan sets where each lane
// continues. Layout never depends on witness values.
//
// A gadget receives its inputs as cells and copy-constrains them into every
// region that uses them; it computes its own witness from their values. The
// few cells a gadget leaves unconstrained on purpose (filler read by a gate
// whose factor is zero there, say) it reports through `Layout::mark_free`, so
// the single-cell mutation tests know which cells may change alone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pasta/fields.hpp"
#include "zk/assignment.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Fq;
using pasta::Limbs;

using zk::AdviceColumn;
using zk::Cell;
using zk::Expression;
using zk::FixedColumn;
using zk::Region;
using zk::Selector;

inline constexpr std::size_t kAdviceColumns = 11;

enum class Lane { left, right, wide, range };

// A point as two cells; the identity is (0, 0).
struct EccPoint {
  Cell x, y;
};

// Places regions lane by lane and collects the cells gadgets leave free.
class Layout {
 public:
  explicit Layout(zk::Assignment& asg) : asg_(&asg) {}

  zk::Assignment& asg() { return *asg_; }
  // A region of `rows` rows at the lane's next row; the lane moves past it.
  Region region(std::string name, Lane lane, std::size_t rows);
  std::size_t next(Lane lane) const { return next_[static_cast<std::size_t>(lane)]; }
  void set_next(Lane lane, std::size_t row) { next_[static_cast<std::size_t>(lane)] = row; }

  void mark_free(const Cell& c) { free_.push_back(c); }
  const std::vector<Cell>& free_cells() const { return free_; }

 private:
  zk::Assignment* asg_;
  std::array<std::size_t, 4> next_{};
  std::vector<Cell> free_;
};

// Assigns `value` and constrains the new cell equal to `from`. Chips use this
// rather than copying `from`'s value, so a test can assign a region computed
// for other inputs and see the copy constraint refuse it.
Cell copy_with_value(Region& r, const Cell& from, AdviceColumn col, std::size_t offset, const Fp& value);

// ---- constants ----

// 2^n as a field element.
Fp pow2(unsigned n);
// p = 2^254 + t_p and q = 2^254 + t_q (both t below 2^127).
const Limbs& t_p_limbs();
const Limbs& t_q_limbs();
Fp t_p();
Fp t_q();

// ---- 256-bit integers (little-endian words) ----

bool bit(const Limbs& v, unsigned i);
// The `count` bits of v starting at bit `from`, as an integer (count <= 64).
std::uint64_t bits(const Limbs& v, unsigned from, unsigned count);
// The bits [from, from + count) of v as a field element (count <= 254).
Fp bits_fp(const Limbs& v, unsigned from, unsigned count);
// a + b; the carry out of bit 256 is dropped (callers stay below 2^256).
Limbs add256(const Limbs& a, const Limbs& b);
Limbs from_u64(std::uint64_t v);
// The canonical integer of a field element.
inline Limbs limbs_of(const Fp& f) { return f.to_limbs(); }
inline Limbs limbs_of(const Fq& f) { return f.to_limbs(); }
// A field element's integer plus p: its other 255-bit encoding, when it has one.
Limbs plus_p(const Fp& f);

}  // namespace zuv::orchard::circuit
