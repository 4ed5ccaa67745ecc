// The transcript's order as a property: what the prover and the verifier
// absorb and draw is the order zk/README.md lists, element for element, and
// every absorbed item moves exactly the challenges drawn after it.
#include <gtest/gtest.h>

#include <set>

#include "zk/testing.hpp"
#include "zk/tests/proof_fixture.hpp"
#include "zk/tests/transcript_fixture.hpp"
#include "zk/verifier.hpp"

namespace zuv::zk {
namespace {

using namespace zuv::zk::testing;
using Kind = TranscriptEvent::Kind;

// One step of the listed order: `count` elements of one kind, or a challenge.
struct Step {
  Kind kind;
  std::size_t count;
  const char* what;
};

// The order of zk/README.md for the toy circuit and m instances, counted
// from the circuit's shape: A = 4 advice columns, L = 2 lookups, b = 2
// permutation products, d - 1 = 4 quotient pieces, 6 advice and 8 fixed
// evaluations per instance, 5 sigma evaluations, 4 point sets.
std::vector<Step> listed_order(const VerifyingKey& vk, const std::vector<PublicInputs>& inputs) {
  const std::size_t m = inputs.size();
  std::vector<Step> out = {{Kind::scalar, 2, "the key's digest and the number of instances"}};
  for (const auto& pub : inputs)
    for (const auto& col : pub) out.push_back({Kind::scalar, 1 + col.size(), "a column's length and its inputs"});
  const std::vector<Step> rest = {
      {Kind::point, 4 * m, "advice commitments"},
      {Kind::challenge, 1, "theta"},
      {Kind::point, 2 * 2 * m, "A', S' of each lookup"},
      {Kind::challenge, 2, "beta, gamma"},
      {Kind::point, (2 + 2) * m, "the permutation's and the lookups' products"},
      {Kind::point, 1, "the random polynomial"},
      {Kind::challenge, 1, "y"},
      {Kind::point, 4, "the quotient's pieces"},
      {Kind::challenge, 1, "x"},
      // per instance advice; fixed; r; sigma; per instance 3b - 1 of the
      // permutation and 5 per lookup
      {Kind::scalar, 6 * m + 8 + 1 + 5 + (5 + 10) * m, "evaluations"},
      {Kind::challenge, 2, "x1, x2"},
      {Kind::point, 1, "the multipoint quotient F"},
      {Kind::challenge, 1, "x3"},
      {Kind::scalar, 4, "one value per point set"},
      {Kind::challenge, 1, "x4"},
      {Kind::point, 1, "the opening's S"},
      {Kind::challenge, 2, "xi, z"},
  };
  out.insert(out.end(), rest.begin(), rest.end());
  for (unsigned j = 0; j < vk.k; ++j) {
    out.push_back({Kind::point, 2, "L_j, R_j"});
    out.push_back({Kind::challenge, 1, "u_j"});
  }
  out.push_back({Kind::scalar, 2, "c, f"});
  return out;
}

// Checks the events against the listed order and the values it names: the
// digest, the number of instances, the public inputs, and the proof's
// elements in turn. Returns the index of each challenge's event.
std::vector<std::size_t> expect_listed_order(const std::vector<TranscriptEvent>& events, const VerifyingKey& vk,
                                             const std::vector<PublicInputs>& inputs,
                                             std::span<const std::uint8_t> proof) {
  std::vector<std::array<std::uint8_t, 32>> common = {vk.digest_scalar().to_bytes(),
                                                      Fp::from_u64(inputs.size()).to_bytes()};
  for (const auto& pub : inputs)
    for (const auto& col : pub) {
      common.push_back(Fp::from_u64(col.size()).to_bytes());
      for (const auto& v : col) common.push_back(v.to_bytes());
    }
  std::vector<std::size_t> challenges;
  std::size_t at = 0, element = 0;
  for (const auto& step : listed_order(vk, inputs)) {
    for (std::size_t i = 0; i < step.count; ++i, ++at) {
      if (at >= events.size()) {
        ADD_FAILURE() << "the transcript ends before " << step.what;
        return challenges;
      }
      const auto& e = events[at];
      if (e.kind != step.kind) {
        ADD_FAILURE() << "event " << at << " is not one of " << step.what;
        return challenges;
      }
      if (e.kind == Kind::challenge) {
        challenges.push_back(at);
      } else if (at < common.size()) {
        EXPECT_EQ(e.bytes, common[at]) << "event " << at << ", " << step.what;
      } else {
        std::array<std::uint8_t, 32> el{};
        std::copy_n(proof.begin() + static_cast<std::ptrdiff_t>(32 * element), 32, el.begin());
        EXPECT_EQ(e.bytes, el) << "event " << at << ", " << step.what << ": not the proof's element " << element;
        ++element;
      }
    }
  }
  EXPECT_EQ(at, events.size()) << "the transcript goes on after the listed order";
  EXPECT_EQ(32 * element, proof_length(vk, inputs.size()));
  return challenges;
}

TEST(TranscriptOrder, ProverAndVerifierFollowTheListedOrder) {
  const auto& keys = toy_keys(4);
  for (std::size_t m : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(m) + " instances");
    const auto asgs = toy_assignments(keys, m);
    const auto inputs = toy_inputs(asgs);
    std::vector<TranscriptEvent> proving;
    std::vector<std::uint8_t> proof;
    {
      const TranscriptRecording recording;
      SeededRng rng(41);
      auto p = create_proof(Params::get(), keys.pk, asgs, rng, proof_length(keys.pk.vk, m) + 64);
      ASSERT_TRUE(p.has_value());
      proof = std::move(*p);
      proving = recording.events();
    }
    expect_listed_order(proving, keys.pk.vk, inputs, proof);
    const Recorded verifying = verify_recorded(keys.pk.vk, inputs, proof);
    ASSERT_TRUE(verifying.verified);
    expect_listed_order(verifying.events, keys.pk.vk, inputs, proof);
    // The same challenges on both sides, no two alike (each absorbs its own
    // tag, so even two drawn in a row differ).
    ASSERT_EQ(verifying.events.size(), proving.size());
    for (std::size_t i = 0; i < proving.size(); ++i) EXPECT_EQ(verifying.events[i].bytes, proving[i].bytes) << i;
    std::set<std::array<std::uint8_t, 32>> challenges;
    std::size_t drawn = 0;
    for (const auto& e : proving)
      if (e.kind == Kind::challenge) {
        challenges.insert(e.bytes);
        ++drawn;
      }
    EXPECT_EQ(challenges.size(), drawn);
  }
}

// Every public input value and every element of the proof, changed alone,
// changes every challenge the verifier draws after absorbing it and none
// before: a missing absorb leaves the later challenges alone, a challenge
// drawn too early keeps its value.
TEST(TranscriptOrder, EachAbsorbedItemMovesExactlyTheChallengesAfterIt) {
  const HonestRun& run = honest_run();
  const VerifyingKey& vk = *run.vk;
  const auto& inputs = run.inputs;
  const auto& proof = run.proof;
  const Recorded& honest = run.recorded;
  ASSERT_TRUE(honest.verified);
  const std::vector<std::size_t> drawn = expect_listed_order(honest.events, vk, inputs, proof);
  ASSERT_EQ(drawn, run.drawn);
  ASSERT_EQ(drawn.size(), 11u + vk.k);
  auto expect_moved_after = [&](const Recorded& changed, std::size_t at, const std::string& what) {
    testing::expect_moved_after(run, changed, at, what);
  };

  // Public inputs: events 2, 3 .. (each column's length, then its values).
  std::size_t at = 2;
  for (std::size_t m = 0; m < inputs.size(); ++m)
    for (std::size_t col = 0; col < inputs[m].size(); ++col) {
      ++at;  // the length
      for (std::size_t r = 0; r < inputs[m][col].size(); ++r, ++at) {
        auto changed = inputs;
        changed[m][col][r] += Fp::one();
        expect_moved_after(verify_recorded(vk, changed, proof), at,
                           "public input " + std::to_string(r) + " of instance " + std::to_string(m));
      }
    }
  ASSERT_EQ(at, run.first_proof_event);
  // The proof's elements: a point plus the generator, a scalar plus one.
  std::size_t element = 0;
  for (std::size_t i = at; i < honest.events.size(); ++i) {
    const auto kind = honest.events[i].kind;
    if (kind == Kind::challenge) continue;
    auto bad = proof;
    std::span<std::uint8_t, 32> el(bad.data() + 32 * element, 32);
    if (kind == Kind::point) {
      const auto b = (*pasta::VestaPoint::from_bytes_vartime(el) + pasta::VestaPoint::generator()).to_bytes();
      std::copy(b.begin(), b.end(), el.begin());
    } else {
      const auto b = (*Fp::from_bytes(el) + Fp::one()).to_bytes();
      std::copy(b.begin(), b.end(), el.begin());
    }
    expect_moved_after(verify_recorded(vk, inputs, bad), i, "proof element " + std::to_string(element));
    ++element;
  }
  EXPECT_EQ(32 * element, proof_length(vk, 2));
}

}  // namespace
}  // namespace zuv::zk
