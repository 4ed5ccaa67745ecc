#pragma once
// What the transcript tests share: a verification whose transcript is
// recorded, one honest proof of two toy instances with its recording, and
// the check that a change moved exactly the challenges drawn after it.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "zk/testing.hpp"
#include "zk/tests/proof_fixture.hpp"
#include "zk/verifier.hpp"

namespace zuv::zk::testing {

struct Recorded {
  std::vector<TranscriptEvent> events;
  bool verified = false;
};

inline Recorded verify_recorded(const VerifyingKey& vk, const std::vector<PublicInputs>& inputs,
                                std::span<const std::uint8_t> proof) {
  const TranscriptRecording recording;
  Recorded out;
  out.verified = verify_proof(Params::get(), vk, inputs, proof).has_value();
  out.events = recording.events();
  return out;
}

// An honest proof of two instances of the toy circuit at k = 4, what the
// verifier's transcript recorded, and the index of each challenge among the
// events. Built once per test program; `recorded.verified` is false when the
// prover refused.
struct HonestRun {
  const VerifyingKey* vk = nullptr;
  std::vector<PublicInputs> inputs;
  std::vector<std::uint8_t> proof;
  Recorded recorded;
  std::vector<std::size_t> drawn;
  // The events before it are the key's digest, the counts and the inputs.
  std::size_t first_proof_event = 2;
};

inline const HonestRun& honest_run() {
  static const HonestRun run = [] {
    const auto& keys = toy_keys(4);
    const auto asgs = toy_assignments(keys, 2);
    HonestRun r;
    r.vk = &keys.pk.vk;
    r.inputs = toy_inputs(asgs);
    SeededRng rng(43);
    auto proof = create_proof(Params::get(), keys.pk, asgs, rng, proof_length(*r.vk, 2));
    if (!proof) return r;  // not verified: each test that uses it says so
    r.proof = std::move(*proof);
    r.recorded = verify_recorded(*r.vk, r.inputs, r.proof);
    for (std::size_t i = 0; i < r.recorded.events.size(); ++i)
      if (r.recorded.events[i].kind == TranscriptEvent::Kind::challenge) r.drawn.push_back(i);
    for (const auto& pub : r.inputs)
      for (const auto& col : pub) r.first_proof_event += 1 + col.size();
    return r;
  }();
  return run;
}

// The changed run is refused and draws as many challenges as the honest
// one; those drawn before event `at` keep their values, every later one
// differs.
inline void expect_moved_after(const HonestRun& run, const Recorded& changed, std::size_t at, const std::string& what) {
  EXPECT_FALSE(changed.verified) << what;
  std::vector<const TranscriptEvent*> got;
  for (const auto& e : changed.events)
    if (e.kind == TranscriptEvent::Kind::challenge) got.push_back(&e);
  ASSERT_EQ(got.size(), run.drawn.size()) << what;
  for (std::size_t c = 0; c < run.drawn.size(); ++c) {
    const bool same = got[c]->bytes == run.recorded.events[run.drawn[c]].bytes;
    EXPECT_EQ(same, run.drawn[c] < at) << what << ": challenge " << c << (same ? " did not move" : " moved");
  }
}

}  // namespace zuv::zk::testing
