// Every claimed evaluation is opened: a prover that claims one wrong value
// and keeps everything else consistent (the dishonest provers of
// zk/testing.hpp) is refused for every query of the layout, in every point
// set. An evaluation the opening left out, or a point set, would be a value
// the prover chooses freely: a lookup's A'(w^-1 x), say, chosen to make a
// word out of range pass.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "zk/ipa.hpp"
#include "zk/multiopen.hpp"
#include "zk/proof_layout.hpp"
#include "zk/testing.hpp"
#include "zk/tests/proof_fixture.hpp"
#include "zk/verifier.hpp"

namespace zuv::zk {
namespace {

using namespace zuv::zk::testing;
using K = OpenedPoly::Kind;

std::string rotations_text(const std::vector<std::int64_t>& r) {
  std::string out;
  for (auto v : r) out += (out.empty() ? "" : ", ") + std::to_string(v);
  return "{" + out + "}";
}

std::string what(const ProofLayout& layout, const ClaimedQuery& q) {
  const OpenedPoly& o = layout.polys[q.poly];
  return kind_name(o.kind) + " " + std::to_string(o.index) + " of instance " + std::to_string(o.instance) +
         " at rotation " + std::to_string(q.rotation) + ", point set " + std::to_string(o.set) + " " +
         rotations_text(layout.sets[o.set]);
}

// The multipoint opening alone: random polynomials committed in the proof,
// opened at five point sets, two to four polynomials each (so each set's
// fold over its polynomials counts). The prover draws x from the transcript
// and opens every polynomial, and may claim one value wrong in either of
// the two ways of zk/testing.hpp's WrongClaim: every polynomial opened with
// the queried one taken as another that differs from it at that point alone
// (moved_at), or the committed ones opened and the wrong value written
// alone (write_claims).
class RandomOpening {
 public:
  RandomOpening() : keys_(toy_keys(4)) {
    const std::vector<std::vector<std::int64_t>> rotations = {{0}, {0, 1}, {-1, 0}, {0}, {0, 1, 5}, {2},
                                                             {0, 1}, {-1, 0}, {0, 1, 5}, {2}, {0}, {0, 1}};
    using S = ProofLayout::Section;
    for (std::size_t i = 0; i < rotations.size(); ++i) layout_.commit(S::advice, K::advice, 0, i);
    std::size_t evaluations = 0;
    for (std::size_t i = 0; i < rotations.size(); ++i) {
      layout_.open(K::advice, 0, i, rotations[i]);
      evaluations += rotations[i].size();
    }
    layout_.add_scalars(S::evaluations, evaluations);
    multiopen::slots(layout_, keys_.k);
    SeededRng rng(71);
    polys_.resize(rotations.size());
    for (auto& p : polys_) {
      p.coeffs.resize(keys_.pk.vk.n());
      for (auto& c : p.coeffs) c = random_scalar(rng);
      p.blind = random_scalar(rng);
    }
  }

  const ProofLayout& layout() const { return layout_; }

  enum class Way { moved, committed };
  // The opening, with `wrong` claimed off by delta when given.
  std::vector<std::uint8_t> prove(const std::optional<ClaimedQuery>& wrong, const Fp& delta, Way way) const {
    SeededRng rng(72);
    TranscriptWriter tw;
    const ProverContext ctx(Params::get(), keys_.pk, rng, tw);
    for (const auto& p : polys_) tw.write_point(ipa_commit(Params::get(), p.coeffs, p.blind));
    const Fp x = tw.squeeze_challenge();
    std::vector<multiopen::Opened> opened;
    for (const auto& p : polys_) opened.push_back({p.coeffs, p.blind});
    std::vector<Fp> moved;
    if (wrong && way == Way::moved) {
      moved = moved_at(*keys_.pk.vk.domain, polys_[wrong->poly].coeffs, x, layout_.polys[wrong->poly].rotations,
                       wrong->rotation, delta);
      opened[wrong->poly].coeffs = moved;
    }
    if (wrong && way == Way::committed) {
      write_claims(ctx, layout_, opened, x, *wrong, delta);
    } else {
      multiopen::write_evaluations(ctx, layout_, opened, x);
    }
    EXPECT_TRUE(multiopen::open(ctx, layout_, opened, x));
    return tw.bytes();
  }

  Result<void> verify(std::span<const std::uint8_t> proof) const {
    TranscriptReader tr(proof);
    std::vector<VestaPoint> points;
    for (std::size_t i = 0; i < polys_.size(); ++i) {
      auto p = tr.read_point();
      if (!p) return fail(p.error());
      points.push_back(*p);
    }
    const Fp x = tr.squeeze_challenge();
    auto evals = multiopen::read_evaluations(tr, layout_);
    if (!evals) return fail(evals.error());
    return multiopen::verify(Params::get(), keys_.pk.vk, tr, layout_, *evals, points, x);
  }

 private:
  struct Random {
    std::vector<Fp> coeffs;
    Fp blind;
  };
  const ToyKeys& keys_;
  ProofLayout layout_;
  std::vector<Random> polys_;
};

TEST(Opening, EveryPointOfEveryPointSetIsOpened) {
  const RandomOpening o;
  ASSERT_EQ(o.layout().sets.size(), 5u);
  using Way = RandomOpening::Way;
  for (const Way way : {Way::moved, Way::committed}) {
    const auto honest = o.prove(std::nullopt, Fp::zero(), way);
    const auto ok = o.verify(honest);
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
  }
  const auto queries = claimed_queries(o.layout());
  ASSERT_EQ(queries.size(), 21u);
  for (const auto& q : queries) {
    for (const Way way : {Way::moved, Way::committed}) {
      SCOPED_TRACE(what(o.layout(), q) + (way == Way::moved ? ", as moved" : ", as committed"));
      const auto r = o.verify(o.prove(q, Fp::from_u64(3), way));
      if (r) {
        ADD_FAILURE() << "a wrong claim was accepted";
        continue;
      }
      EXPECT_EQ(r.error().message, multiopen::opening_refused().message);
    }
  }
}

// The toy circuit's proof of two instances: every query its layout makes,
// each claimed wrong in both ways by the dishonest prover of
// zk/testing.hpp, is refused by the opening. The layout has every kind of polynomial the action
// circuit's proofs open, at every kind of point set: advice at x and w x,
// fixed columns, r, each sigma, the permutation's products (all but the
// last at w^u x too), each lookup's product, A' (also at w^-1 x) and S',
// and the quotient, whose claimed value is the one the verifier computes.
TEST(Opening, EveryClaimedEvaluationOfAProofIsOpened) {
  const auto& keys = toy_keys(4);
  const VerifyingKey& vk = keys.pk.vk;
  const auto asgs = toy_assignments(keys, 2);
  const std::size_t len = proof_length(vk, asgs.size());
  const ProofLayout layout = proof_layout(vk, asgs.size());
  const auto u = static_cast<std::int64_t>(vk.usable_rows());

  std::map<K, std::set<std::vector<std::int64_t>>> shapes;
  for (const auto& o : layout.polys) shapes[o.kind].insert(layout.sets[o.set]);
  using R = std::vector<std::int64_t>;
  EXPECT_EQ(shapes, (std::map<K, std::set<R>>{{K::advice, {R{0}, R{0, 1}}},
                                               {K::fixed, {R{0}}},
                                               {K::random, {R{0}}},
                                               {K::sigma, {R{0}}},
                                               {K::permutation, {R{0, 1}, R{0, 1, u}}},
                                               {K::lookup_product, {R{0, 1}}},
                                               {K::lookup_input, {R{-1, 0}}},
                                               {K::lookup_table, {R{0}}},
                                               {K::vanishing, {R{0}}}}));

  const auto queries = claimed_queries(layout);
  SeededRng rng(73);
  const auto cheats = prove_claims_wrong(Params::get(), keys.pk, asgs, rng, len, queries);
  ASSERT_TRUE(cheats.has_value()) << cheats.error().message;
  ASSERT_EQ(cheats->size(), queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto& c = (*cheats)[i];
    EXPECT_EQ(c.query, queries[i]);
    EXPECT_NE(c.claimed, c.honest);
    for (const auto& [way, proof] : {std::pair{"as moved", &c.as_moved}, std::pair{"as committed", &c.as_committed}}) {
      SCOPED_TRACE(what(layout, c.query) + ", " + way);
      const auto r = verify_proof(Params::get(), vk, toy_inputs(asgs), *proof);
      if (r) {
        ADD_FAILURE() << "a wrong claim was accepted";
        continue;
      }
      EXPECT_EQ(r.error().message, multiopen::opening_refused().message);
    }
  }
}

}  // namespace
}  // namespace zuv::zk
