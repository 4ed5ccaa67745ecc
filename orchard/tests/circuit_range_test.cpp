/*
 * Tests the range-check chip. copy_check splits a value into ten-bit words through a running sum,
 * and short_check bounds a value to a few bits. One test accepts boundary values in both strict
 * and loose modes. Another builds out-of-range values and tampered cells for run_dishonest, then
 * sweeps single-cell changes, with coverage over the range suite's gates and lookup. The last
 * shows that a check laid out for a different value is caught only by copy constraints.
 */
#include <gtest/gtest.h>

#include <string>

#include "orchard/tests/circuit_support.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;

namespace {

using testing::chips;
using testing::Coverage;
using testing::describe;
using testing::Expect;
using testing::Trial;

const RangeCheckChip& range() { return chips().range; }
// An empty constraint makes names() match a lookup failure of this name instead of a gate
// constraint.
const Expect kLookup{"10-bit range", ""};

TEST(CircuitRange, RunningSumsAndShortChecksAcceptEveryValueInRange) {
  Trial run;
  for (std::size_t words : {1u, 13u, 25u}) {
    // The largest value words ten-bit words can hold is 2^(10·words) − 1, for example 1023 for one
    // word.
    const Fp top = pow2(static_cast<unsigned>(10 * words)) - Fp::one();
    for (const Fp& v : {Fp::zero(), Fp::from_u64(1023), top}) {
      // A strict check returns words+1 running-sum cells, and its last cell must come out zero.
      const auto z = range().copy_check(run.layout(), "strict", run.input(v), v, words, true);
      ASSERT_EQ(z.size(), words + 1);
      EXPECT_EQ(run.value(z[words]), Fp::zero());
    }
  }
  // Non-strict: the remainder is what is left above the words.
  const Fp v = pow2(140) + Fp::from_u64(77);
  const auto z = range().copy_check(run.layout(), "loose", run.input(v), v, 13, false);
  EXPECT_EQ(run.value(z[13]), pow2(10));
  // Both ends of every short width pass: 0 and 2^n − 1.
  for (unsigned n : kShortCheckBits)
    for (const Fp& v2 : {Fp::zero(), pow2(n) - Fp::one()}) range().short_check(run.layout(), "ok", run.input(v2), v2, n);
  ASSERT_FALSE(run.asg().error()) << run.asg().error()->message;
  const auto fs = run.check();
  EXPECT_TRUE(fs.empty()) << describe(fs);
}

TEST(CircuitRange, OutOfRangeValuesAndBrokenWitnessesAreRefused) {
  Coverage cov(testing::owned("range"));
  // 2^130 has zero low 130 bits and leaves remainder 1. The expected copy failure shows that the
  // zero remainder is enforced by a copy, not by a gate.
  std::vector<testing::DishonestCase> cases = {
      {"2^130 in a strict 13-word check: the remainder is not 0",
       [](Trial& run) { range().copy_check(run.layout(), "x", run.input(pow2(130)), pow2(130), 13, true); },
       testing::kCopy},
      {"a broken running sum",
       [](Trial& run) {
         const Fp v = Fp::from_u64(123456789);
         const auto z = range().copy_check(run.layout(), "x", run.input(v), v, 3, true);
         // Changing z[1] after layout breaks the words derived from it, which the ten-bit lookup
         // refuses.
         run.asg().set(z[1], run.value(z[1]) + Fp::one());
       },
       kLookup},
  };
  for (unsigned n : kShortCheckBits) {
    const std::string bits = std::to_string(n) + " bits";
    cases.push_back({"2^n in a short check of " + bits,
                     [n](Trial& run) { range().short_check(run.layout(), "x", run.input(pow2(n)), pow2(n), n); },
                     kLookup});
    // The shifted word alone would pass: t / 2^(10-n) for t = 1 is a huge field element.
    const Fp sneaky = pow2(10 - n).inverse();
    cases.push_back({"a field element whose shifted word is in range, " + bits,
                     [n, sneaky](Trial& run) { range().short_check(run.layout(), "x", run.input(sneaky), sneaky, n); },
                     kLookup});
    cases.push_back({"a shifted word that is not the word's shift, " + bits,
                     [n](Trial& run) {
                       const Cell w = range().short_check(run.layout(), "x", run.input(Fp::from_u64(3)), Fp::from_u64(3), n);
                       // The shifted word sits one row below the returned cell in the same column.
                       // Writing 5 there, instead of the shift of 3, must trip that gate's
                       // shifted-word constraint.
                       run.asg().set(Cell{w.column, w.row + 1}, Fp::from_u64(5));
                     },
                     {"short range check " + bits, "shifted word"}});
  }
  testing::run_dishonest(cases, cov);

  Trial run;
  const std::size_t first = run.asg().num_regions();
  // This value is below 2^71 (the second limb 0x42 reaches bit 70), so eight words (80 bits) hold
  // it and the strict check passes.
  const Fp v = Fp::from_limbs_reduced({0x123456789abcdefULL, 0x42, 0, 0});
  range().copy_check(run.layout(), "sweep", run.input(v), v, 8, true);
  for (unsigned n : kShortCheckBits) range().short_check(run.layout(), "sweep", run.input(Fp::from_u64(n)), Fp::from_u64(n), n);
  ASSERT_TRUE(run.check().empty());
  // This is a floor: 9 is the words+1 running-sum cells of the eight-word check, plus 2 for each
  // short width.
  EXPECT_GE(testing::mutation_sweep(run, first, &cov, "range checks"), 9u + 2 * kShortCheckBits.size());
  testing::expect_full_coverage(cov);
}

TEST(CircuitRange, ACheckOfAnotherValueIsRefusedByItsCopy) {
  Trial run;
  const Fp v = Fp::from_u64(1000), other = Fp::from_u64(1001);
  // Each check is honest for its own value (1001 and 6) while the input cells hold 1000 and 7.
  // Only the copies from the inputs can object.
  range().copy_check(run.layout(), "x", run.input(v), other, 2, true);
  range().short_check(run.layout(), "y", run.input(Fp::from_u64(7)), Fp::from_u64(6), 4);
  testing::expect_only_copies_fail(run, "range checks for other values");
}

}  // namespace
}  // namespace zuv::orchard::circuit
