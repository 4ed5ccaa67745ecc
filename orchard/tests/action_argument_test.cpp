// The argument's equations under the action circuit's own key: a sample of
// the dishonest provers of zk/testing.hpp, each leaving one equation
// unsatisfied (the view of the residuals at x shows no other), each refused.
// The toy circuit's test (zk/tests/argument_test.cpp) has one per equation.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>

#include "orchard/circuit_action.hpp"
#include "orchard/tests/action_support.hpp"
#include "zk/params.hpp"
#include "zk/multiopen.hpp"
#include "zk/proof_layout.hpp"
#include "zk/testing.hpp"
#include "zk/verifier.hpp"

namespace zuv::orchard {
namespace {

using pasta::Fp;
using zk::testing::ArgumentCheat;

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "none" : out;
}

TEST(ActionArgument, ASampleOfCheatsEachBreaksItsEquationAloneAndIsRefused) {
  const zk::ProvingKey& pk = circuit::action_proving_key();
  const std::size_t chunks = pk.vk.cs.permutation_chunks();
  ASSERT_GE(chunks, 2u);
  const std::string lookup = "lookup " + pk.vk.cs.lookups().at(0).name + ": ";
  auto statement_rng = testing::seeded(61);
  const auto st = testing::statement(1, statement_rng);
  const auto values = circuit::decode_action(st.instances[0], st.witnesses[0]);
  ASSERT_TRUE(values.has_value());

  // A false statement: the nullifier given is one more than the one the
  // circuit derives (its copy into the instance column is broken).
  auto other_nullifier = [](zk::Assignment& a) {
    const zk::Cell nf{zk::InstanceColumn{0}, circuit::kNf};
    a.set(nf, a.value(nf) + Fp::one());
  };
  struct Case {
    ArgumentCheat cheat;
    std::function<void(zk::Assignment&)> witness;
    std::string equation;  // empty for the control
  };
  const std::vector<Case> cases = {
      {ArgumentCheat::none, nullptr, ""},
      {ArgumentCheat::permutation_all_zero, other_nullifier, "permutation: l_0 (1 - Z_0)"},
      {ArgumentCheat::permutation_unchained, other_nullifier,
       "permutation: Z_" + std::to_string(chunks - 1) + " starts where Z_" + std::to_string(chunks - 2) + " ends"},
      {ArgumentCheat::lookup_step, nullptr, lookup + "product step"},
      {ArgumentCheat::quotient_plus_one, nullptr, "vanishing"},
  };
  auto rng = testing::seeded(62);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.equation);
    auto laid_out = circuit::ActionCircuit::get().synthesize(circuit::plan_action(*values));
    zk::Assignment& asg = *laid_out.asg;
    if (c.witness) c.witness(asg);
    const auto viewed = zk::testing::prove_with_argument_view(zk::Params::get(), pk, asg, rng,
                                                              zk::proof_length(pk.vk, 1), c.cheat);
    ASSERT_TRUE(viewed.has_value()) << viewed.error().message;
    const auto failing = viewed->failing();
    if (c.equation.empty()) {
      EXPECT_TRUE(failing.empty()) << joined(failing);
    } else {
      EXPECT_EQ(failing, std::vector<std::string>{c.equation}) << joined(failing);
    }
    const std::vector<zk::PublicInputs> inputs = {asg.public_inputs()};
    EXPECT_EQ(zk::verify_proof(zk::Params::get(), pk.vk, inputs, viewed->proof).has_value(), c.equation.empty());
  }
}

// Every point set of the action's proof is opened, for every kind of
// polynomial in it: one query of each kind at each point of each of its
// point sets (the first in the layout's order), each claimed wrong in both
// ways of the dishonest prover of zk/testing.hpp with everything else kept
// consistent, is refused by the opening. zk's own test (zk/tests/opening_test.cpp)
// claims every query of the toy circuit's proofs wrong.
TEST(ActionArgument, OneWrongClaimOfEachKindAtEachPointOfEachPointSetIsRefused) {
  const zk::ProvingKey& pk = circuit::action_proving_key();
  auto statement_rng = testing::seeded(63);
  const auto st = testing::statement(1, statement_rng);
  const auto values = circuit::decode_action(st.instances[0], st.witnesses[0]);
  ASSERT_TRUE(values.has_value());
  auto laid_out = circuit::ActionCircuit::get().synthesize(circuit::plan_action(*values));
  const std::vector<zk::Assignment> asgs = {std::move(*laid_out.asg)};
  const zk::ProofLayout layout = zk::proof_layout(pk.vk, 1);

  std::vector<zk::testing::ClaimedQuery> queries;
  std::set<std::tuple<zk::OpenedPoly::Kind, std::size_t, std::int64_t>> seen;
  for (const auto& q : zk::testing::claimed_queries(layout)) {
    const auto& o = layout.polys[q.poly];
    if (seen.insert({o.kind, o.set, q.rotation}).second) queries.push_back(q);
  }
  std::set<std::size_t> sets;
  for (const auto& q : queries) sets.insert(layout.polys[q.poly].set);
  EXPECT_EQ(sets.size(), layout.sets.size());

  auto rng = testing::seeded(64);
  const auto cheats = zk::testing::prove_claims_wrong(zk::Params::get(), pk, asgs, rng, zk::proof_length(pk.vk, 1),
                                                      queries);
  ASSERT_TRUE(cheats.has_value()) << cheats.error().message;
  ASSERT_EQ(cheats->size(), queries.size());
  const std::vector<zk::PublicInputs> inputs = {asgs[0].public_inputs()};
  for (const auto& c : *cheats) {
    const auto& o = layout.polys[c.query.poly];
    EXPECT_NE(c.claimed, c.honest);
    for (const auto& [way, proof] : {std::pair{"as moved", &c.as_moved}, std::pair{"as committed", &c.as_committed}}) {
      SCOPED_TRACE(::testing::Message() << zk::testing::kind_name(o.kind) << " " << o.index << " at rotation "
                                        << c.query.rotation << " of point set " << o.set << ", " << way);
      const auto r = zk::verify_proof(zk::Params::get(), pk.vk, inputs, *proof);
      if (r) {
        ADD_FAILURE() << "a wrong claim was accepted";
        continue;
      }
      EXPECT_EQ(r.error().message, zk::multiopen::opening_refused().message);
    }
  }
}

}  // namespace
}  // namespace zuv::orchard
