// The argument's equations one at a time: for each, a dishonest prover that
// breaks it alone (the view of the residuals at x shows no other), and the
// verifier refuses its proof.
#include <gtest/gtest.h>

#include <set>

#include "zk/checker.hpp"
#include "zk/testing.hpp"
#include "zk/tests/proof_fixture.hpp"
#include "zk/verifier.hpp"

namespace zuv::zk {
namespace {

using namespace zuv::zk::testing;

std::string why(const Error& e) { return e.message + (e.causes.empty() ? "" : ": " + e.causes[0]); }

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "none" : out;
}

// A copy broken between the two regions; the public input follows the value.
void break_copy(Assignment& a, const ToyCells& c) {
  a.set(c.acc_a0, a.value(c.acc_a0) + fp(1));
  a.set(c.acc_a1, a.value(c.acc_a1) + fp(1));
  a.set(Cell{InstanceColumn{0}, 1}, a.value(c.acc_a1));
}

void miss_the_table(Assignment& a, const ToyCells& c) { a.set(c.range_d, fp(ToyCircuit::range_size(4) + 3)); }

void honest(Assignment&, const ToyCells&) {}

TEST(Argument, EachEquationAloneRefusesItsCheat) {
  using A = ArgumentCheat;
  struct Case {
    A cheat;
    void (*witness)(Assignment&, const ToyCells&);
    const char* equation;  // the only one left unsatisfied; empty for the control
  };
  const std::vector<Case> cases = {
      {A::none, honest, ""},
      {A::permutation_all_zero, break_copy, "permutation: l_0 (1 - Z_0)"},
      {A::permutation_unchained, break_copy, "permutation: Z_1 starts where Z_0 ends"},
      {A::permutation_unclosed, break_copy, "permutation: l_last (Z^2 - Z)"},
      {A::permutation_step, honest, "permutation: product step of Z_0"},
      {A::permutation_last_step, honest, "permutation: product step of Z_1"},
      {A::lookup_not_starting_at_one, miss_the_table, "lookup range: l_0 (1 - Z)"},
      {A::lookup_unclosed, miss_the_table, "lookup range: l_last (Z^2 - Z)"},
      {A::lookup_step, honest, "lookup range: product step"},
      {A::lookup_run_split, honest, "lookup range: (A' - S')(A' - A'_prev)"},
      {A::lookup_first_row, miss_the_table, "lookup range: l_0 (A' - S')"},
      {A::quotient_plus_one, honest, "vanishing"},
  };
  const auto& keys = toy_keys(4);
  ASSERT_EQ(keys.pk.vk.cs.permutation_chunks(), 2u);
  std::set<std::string> equations, cheated;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.equation);
    std::vector<ToyCells> cells;
    auto asgs = toy_assignments(keys, 1, &cells);
    c.witness(asgs[0], cells[0]);
    // The witnesses are false but for the control's and those the cheat
    // alone breaks.
    EXPECT_EQ(check_assignment(keys.circuit.cs, asgs[0]).has_value(), c.witness == &honest);
    SeededRng rng(31);
    const auto viewed =
        prove_with_argument_view(Params::get(), keys.pk, asgs[0], rng, proof_length(keys.pk.vk, 1), c.cheat);
    ASSERT_TRUE(viewed.has_value()) << why(viewed.error());
    // 3 gate constraints, 2 + 1 + 2 of the permutation, 5 per lookup, the vanishing argument.
    ASSERT_EQ(viewed->residuals.size(), 3u + 5u + 10u + 1u);
    for (const auto& r : viewed->residuals) equations.insert(r.name);
    const auto failing = viewed->failing();
    if (*c.equation) {
      EXPECT_EQ(failing, std::vector<std::string>{c.equation}) << joined(failing);
      cheated.insert(c.equation);
    } else {
      EXPECT_TRUE(failing.empty()) << joined(failing);
    }
    const auto r = verify_proof(Params::get(), keys.pk.vk, toy_inputs(asgs), viewed->proof);
    EXPECT_EQ(r.has_value(), !*c.equation) << (r ? "verified" : why(r.error()));
  }
  // Every equation of the permutation and lookup arguments (those of the
  // second lookup are the same code) and the vanishing argument has its cheat.
  for (const auto& e : equations) {
    if (e.starts_with("permutation") || e.starts_with("lookup range") || e == "vanishing") {
      EXPECT_TRUE(cheated.contains(e)) << e << " has no cheat";
    }
  }
}

}  // namespace
}  // namespace zuv::zk
