/*
 * Tests the Poseidon chip against hash vectors and against dishonest witnesses. Each test lays
 * gadgets out in a fresh Trial, reads assigned cells back and runs the checker over the whole
 * assignment. The last test sends edited PoseidonWitness values through run_dishonest and then
 * sweeps single-cell changes over an honest layout. Both steps record into one Coverage, which
 * must end up with every constraint of the Poseidon gates failed at least once.
 */
#include <gtest/gtest.h>

#include <string>

#include "orchard/poseidon.hpp"
#include "orchard/tests/circuit_support.hpp"
#include "orchard/tests/vectors.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;

namespace {

using testing::chips;
using testing::Coverage;
using testing::describe;
using testing::Trial;

// Parses one 32-byte hex entry. A non-canonical encoding fails the expectation but still returns
// zero, so the remaining cases keep running.
Fp field(const nlohmann::json& v) {
  const auto f = Fp::from_bytes(orchard::testing::hex32(v));
  EXPECT_TRUE(f.has_value()) << v;
  return f.value_or(Fp::zero());
}

TEST(CircuitPoseidon, HashMatchesEveryVector) {
  const auto cases = orchard::testing::load_vectors("orchard_poseidon_hash.json");
  // All 11 hashes share one Trial, so the final check sees every region together.
  ASSERT_EQ(cases.size(), 11u);
  Trial run;
  std::vector<std::pair<Cell, Fp>> outs;
  for (const auto& c : cases) {
    const Fp a = field(c.at("input")[0]), b = field(c.at("input")[1]);
    outs.emplace_back(chips().poseidon.hash(run.layout(), run.input(a), run.input(b)), field(c.at("output")));
  }
  // Layout errors are reported before any value is compared; the streamed message is only
  // evaluated when the assertion fails.
  ASSERT_FALSE(run.asg().error()) << run.asg().error()->message;
  for (const auto& [cell, expected] : outs) EXPECT_EQ(run.value(cell), expected);
  const auto fs = run.check();
  EXPECT_TRUE(fs.empty()) << describe(fs);
}

TEST(CircuitPoseidon, AHashOfOtherInputsIsRefusedByItsCopies) {
  Trial run;
  const Fp a = Fp::from_u64(1), b = Fp::from_u64(2);
  // The witness is honest for (a, b+1) while the input cells hold a and b. The region is therefore
  // consistent in itself, and only the copies from the input cells can disagree.
  chips().poseidon.hash(run.layout(), run.input(a), run.input(b), poseidon_witness(a, b + Fp::one()));
  testing::expect_only_copies_fail(run, "poseidon of another input");
}

TEST(CircuitPoseidon, DishonestWitnessesAndSingleCellChangesFailAndCoverEveryConstraint) {
  Coverage cov(testing::owned("poseidon"));
  const Fp a = Fp::from_u64(0xdeadbeef), b = Fp::from_u64(0xfeedface);
  // Builds a case body: start from the honest witness for (a, b), apply the single edit f, and lay
  // the hash out with the edited witness.
  auto with = [a, b](std::function<void(PoseidonWitness&)> f) {
    return [a, b, f](Trial& run) {
      PoseidonWitness w = poseidon_witness(a, b);
      f(w);
      chips().poseidon.hash(run.layout(), run.input(a), run.input(b), w);
    };
  };
  // Each case names the gate and constraint the checker must report. The capacity case must be
  // refused by a copy constraint rather than by a round gate.
  testing::run_dishonest(
      {{"a wrong state after a full round", with([](PoseidonWitness& w) { w.states[2][1] += Fp::one(); }),
        {"poseidon full round", "state 1"}},
       {"a wrong state after a partial round", with([](PoseidonWitness& w) { w.states[30][0] += Fp::one(); }),
        {"poseidon partial round", "state 0"}},
       {"a capacity of 2^64",
        with([](PoseidonWitness& w) { w.states[0][2] = pow2(64); }),
        testing::kCopy}},
      cov);
  Trial run;
  // Regions already in the assignment are skipped by the sweep, which then covers the two input
  // regions and the hash.
  const std::size_t first = run.asg().num_regions();
  chips().poseidon.hash(run.layout(), run.input(a), run.input(b));
  ASSERT_TRUE(run.check().empty());
  // The sweep must change and see refused at least 195 advice cells.
  EXPECT_GE(testing::mutation_sweep(run, first, &cov, "poseidon"), 3u * 65);
  testing::expect_full_coverage(cov);
}

}  // namespace
}  // namespace zuv::orchard::circuit
