/*
 * Range-checks values with a 10-bit lookup on a single advice column. The column's fixed tag picks
 * what is looked up on each row: the cell itself or a running-sum word. running_sum writes
 * z_0..z_W of a value, tags the W word rows and can pin z_W to zero. copy_check and witness_check
 * differ only in whether z_0 is a copy of a caller's cell. short_check adds a second row holding
 * the value scaled by 2^(10-n), tied to the first row by a per-width gate.
 */
#include "orchard/circuit_range.hpp"

#include <algorithm>
#include <cstdlib>

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Limbs;

namespace {

// Moves bit i + s to bit i one bit at a time, so bits shifted past 255 are dropped and s >= 256
// gives zero.
Limbs shift_right(const Limbs& v, unsigned s) {
  Limbs r{};
  for (unsigned i = 0; i < 256; ++i)
    if (i + s < 256 && bit(v, i + s)) r[i / 64] |= std::uint64_t{1} << (i % 64);
  return r;
}

}  // namespace

std::vector<Fp> running_sum_values(const Fp& value, std::size_t words, unsigned word_bits) {
  std::vector<Fp> z;
  Limbs v = value.to_limbs();
  // Gives words + 1 entries with z_i = value >> 10i. For example, 5000 with 2 words gives z =
  // 5000, 4, 0, and the looked-up word is w_0 = 5000 - 4 * 1024 = 904.
  for (std::size_t i = 0; i <= words; ++i) {
    z.push_back(Fp::from_limbs_reduced(v));
    v = shift_right(v, word_bits);
  }
  return z;
}

RangeCheckChip RangeCheckChip::configure(zk::ConstraintSystem& cs, AdviceColumn z, FixedColumn table_index) {
  RangeCheckChip c;
  c.z_ = z;
  c.tag_ = cs.fixed_column("range tag");
  cs.enable_equality(z);
  // tag 1: the cell (f (2 - f) is 1 at f = 1, 0 at 0 and 2); tag 2: the running sum's word (f (f - 1) / 2).
  const Expression f = c.tag_.cur();
  // Worked values: plain is 0, 1, 0 and running is 0, 0, 1 at tags 0, 1, 2. A row with tag 0
  // therefore looks up 0, which is row 0 of the index column.
  const Expression plain = f * (Expression::constant(2) - f);
  const Expression running = f * (f - Expression::constant(1)) * Fp::from_u64(2).inverse();
  cs.lookup("10-bit range", {plain * z.cur() + running * (z.cur() - z.next() * pow2(10))}, {table_index});
  for (unsigned n : kShortCheckBits) {
    c.q_short_[n] = cs.selector("range q_short_" + std::to_string(n));
    cs.create_gate("short range check " + std::to_string(n) + " bits", c.q_short_[n],
                   {{"shifted word", z.cur() * pow2(10 - n) - z.next()}});
  }
  return c;
}

std::vector<Cell> RangeCheckChip::running_sum(Layout& layout, const std::string& name, const Cell* input,
                                              const Fp& value, std::size_t words, bool strict) const {
  const auto zs = running_sum_values(value, words);
  Region r = layout.region("range check " + name, Lane::range, words + 1);
  std::vector<Cell> cells;
  for (std::size_t i = 0; i <= words; ++i) {
    // Only z_0 may be a copy; every later z_i is fresh and bound to z_{i-1} only through the
    // looked-up word.
    if (i == 0 && input) cells.push_back(copy_with_value(r, *input, z_, 0, zs[0]));
    else cells.push_back(r.assign_advice(z_, i, zs[i]));
    // Without the strict bound, z_W is returned for the caller to constrain.
    if (i == words && strict) r.constrain_constant(cells.back(), Fp::zero());
    // Tag 2 covers only rows 0..W-1, because row W's word would read the row after the region.
    if (i < words) r.assign_fixed(tag_, i, Fp::from_u64(2));
  }
  return cells;
}

std::vector<Cell> RangeCheckChip::copy_check(Layout& layout, const std::string& name, const Cell& input,
                                             const Fp& value, std::size_t words, bool strict) const {
  return running_sum(layout, name, &input, value, words, strict);
}

std::vector<Cell> RangeCheckChip::witness_check(Layout& layout, const std::string& name, const Fp& value,
                                                std::size_t words, bool strict) const {
  return running_sum(layout, name, nullptr, value, words, strict);
}

Cell RangeCheckChip::short_check(Layout& layout, const std::string& name, const Cell& input, const Fp& value,
                                 unsigned n) const {
  // The widths are fixed by the chips' code: another one is a programming error.
  if (std::find(kShortCheckBits.begin(), kShortCheckBits.end(), n) == kShortCheckBits.end()) std::abort();
  Region r = layout.region("short range check " + name, Lane::range, 2);
  const Cell word = copy_with_value(r, input, z_, 0, value);
  // The shifted value goes on row 1, so the gate enabled on row 0 compares it with z_next.
  r.assign_advice(z_, 1, value * pow2(10 - n));
  r.assign_fixed(tag_, 0, Fp::one());
  r.assign_fixed(tag_, 1, Fp::one());
  r.enable_selector(q_short_.at(n), 0);
  return word;
}

}  // namespace zuv::orchard::circuit
