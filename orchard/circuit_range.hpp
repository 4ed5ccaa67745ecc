#pragma once
// The 10-bit lookup range check on its own advice column (a10), looking up
// into the index column of the Sinsemilla table (0..1023).
//
// Running sum: z_0 = x, z_{i+1} = (z_i - w_i) / 2^10, and each word
// w_i = z_i - 2^10 z_{i+1} is looked up. After W words z_W = x >> 10W; a
// strict check constrains z_W = 0, so x < 2^(10W). Callers that need a
// conditional bound (canonicity checks) take z_W and constrain it themselves.
//
//   row   a10     tag
//   0     z_0     2     (running: looks up z_i - 2^10 z_{i+1})
//   ..    ..      2
//   W-1   z_{W-1} 2
//   W     z_W     0     (strict: copy of the constant 0)
//
// Short check of n < 10 bits: the word and the word times 2^(10-n) are both
// looked up, and a gate on the first row ties them:
//
//   row   a10                tag  q_short_n
//   0     x                  1    1          x * 2^(10-n) = shifted (next row)
//   1     x * 2^(10-n)       1    0
//
// The tag is one fixed column (0 no lookup, 1 the cell itself, 2 the running
// sum's word), cheaper in the proof than two selector columns.
//
// Both lookups are needed: the shifted word alone is in range also for the
// field elements x = t / 2^(10-n) with t not a multiple of 2^(10-n).
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "orchard/circuit_layout.hpp"
#include "zk/constraint_system.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;

// The widths of short checks the chips use (a gate per width).
inline constexpr std::array<unsigned, 5> kShortCheckBits = {4, 5, 6, 8, 9};

class RangeCheckChip {
 public:
  static RangeCheckChip configure(zk::ConstraintSystem& cs, AdviceColumn z, FixedColumn table_index);

  // The running sum of `words` words of `value`, with z_0 constrained equal
  // to `input` (whose value `value` should be; a test may pass another).
  // Returns z_0..z_words. Rows: words + 1 on the range lane.
  std::vector<Cell> copy_check(Layout& layout, const std::string& name, const Cell& input, const Fp& value,
                               std::size_t words, bool strict) const;
  // The same with z_0 a fresh cell, for values computed inside a gadget.
  std::vector<Cell> witness_check(Layout& layout, const std::string& name, const Fp& value, std::size_t words,
                                  bool strict) const;
  // An n-bit check (n one of kShortCheckBits) of a copy of `input`. Returns the word cell. Rows: 2.
  Cell short_check(Layout& layout, const std::string& name, const Cell& input, const Fp& value, unsigned n) const;

  AdviceColumn column() const { return z_; }

 private:
  std::vector<Cell> running_sum(Layout& layout, const std::string& name, const Cell* input, const Fp& value,
                                std::size_t words, bool strict) const;

  AdviceColumn z_;
  FixedColumn tag_;
  std::array<Selector, 10> q_short_{};  // index n
};

// The running sum of a value below p, z_0..z_words (z_i = value >> 10i).
std::vector<Fp> running_sum_values(const Fp& value, std::size_t words, unsigned word_bits = 10);

}  // namespace zuv::orchard::circuit
