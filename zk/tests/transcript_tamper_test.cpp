// Changes an attacker would make to what the verifier absorbs, each of
// which must move every challenge drawn after it: an absorbed item changed
// only in its high or middle bytes (adding one, as the order test does,
// lands in the low bytes, so a transcript that absorbed only part of each
// encoding would pass it), and two public inputs moved together so that the
// instance column's value at x stays the same; and each challenge changed
// where the verifier takes it, which must not go unseen either.
#include <gtest/gtest.h>

#include <algorithm>

#include "zk/testing.hpp"
#include "zk/tests/proof_fixture.hpp"
#include "zk/tests/transcript_fixture.hpp"

namespace zuv::zk {
namespace {

using namespace zuv::zk::testing;
using Kind = TranscriptEvent::Kind;
using Bytes32 = std::array<std::uint8_t, 32>;

// 2^(8 j): the scalar with only byte j set.
Fp byte_unit(int j) {
  Bytes32 b{};
  b[j] = 1;
  return *Fp::from_bytes(b);
}

// s moved by 2^(8 j) up, or down when up would wrap past p: its bytes below
// j stay as they are.
Fp moved_at(const Fp& s, int j) {
  const Fp up = s + byte_unit(j);
  const auto a = s.to_bytes(), b = up.to_bytes();
  return std::equal(a.begin(), a.begin() + j, b.begin()) ? up : s - byte_unit(j);
}

// A canonical point encoding that differs from `b` only in byte j, with
// `mask` first (the sign bit: -P), then any other value of that byte.
Bytes32 point_moved_at(const Bytes32& b, int j, std::uint8_t mask) {
  for (int t = 0; t < 256; ++t) {
    Bytes32 c = b;
    c[j] ^= static_cast<std::uint8_t>(t == 0 ? mask : t);
    if (c != b && pasta::VestaPoint::from_bytes_vartime(c)) return c;
  }
  ADD_FAILURE() << "no point differs from this one only in byte " << j;
  return b;
}

// The recorded item differs from the honest one in byte j and in none below.
void expect_changed_only_from(const Bytes32& honest, const Bytes32& changed, int j, const std::string& what) {
  EXPECT_NE(honest[j], changed[j]) << what;
  EXPECT_TRUE(std::equal(honest.begin(), honest.begin() + j, changed.begin())) << what << ": a low byte changed";
}

// The top byte and a middle byte of every item the verifier absorbs: the
// key's digest, each public input, each element of the proof. (The counts
// are sizes of the inputs themselves: they have no high bytes to move.)
TEST(TranscriptTamper, AHighOrMiddleByteOfEachAbsorbedItemMovesEveryLaterChallenge) {
  const HonestRun& run = honest_run();
  ASSERT_TRUE(run.recorded.verified);
  const auto& events = run.recorded.events;
  for (const int j : {31, 16}) {
    SCOPED_TRACE("byte " + std::to_string(j));
    auto check = [&](const Recorded& changed, std::size_t at, const std::string& what) {
      ASSERT_GT(changed.events.size(), at) << what;
      expect_changed_only_from(events[at].bytes, changed.events[at].bytes, j, what);
      expect_moved_after(run, changed, at, what);
    };

    // The key's digest, event 0: a key whose digest reduces to the moved scalar.
    VerifyingKey vk = *run.vk;
    const Bytes32 moved_digest = moved_at(vk.digest_scalar(), j).to_bytes();
    vk.digest = {};
    std::copy(moved_digest.begin(), moved_digest.end(), vk.digest.begin());
    check(verify_recorded(vk, run.inputs, run.proof), 0, "the key's digest");

    std::size_t at = 2;
    for (std::size_t m = 0; m < run.inputs.size(); ++m)
      for (std::size_t col = 0; col < run.inputs[m].size(); ++col) {
        ++at;  // the column's length
        for (std::size_t r = 0; r < run.inputs[m][col].size(); ++r, ++at) {
          auto changed = run.inputs;
          changed[m][col][r] = moved_at(changed[m][col][r], j);
          check(verify_recorded(*run.vk, changed, run.proof), at,
                "public input " + std::to_string(r) + " of instance " + std::to_string(m));
        }
      }
    ASSERT_EQ(at, run.first_proof_event);

    // The proof's elements; a point's top byte by its sign bit (-P).
    std::size_t element = 0;
    for (std::size_t i = at; i < events.size(); ++i) {
      if (events[i].kind == Kind::challenge) continue;
      auto bad = run.proof;
      std::span<std::uint8_t, 32> el(bad.data() + 32 * element, 32);
      Bytes32 b;
      std::copy(el.begin(), el.end(), b.begin());
      b = events[i].kind == Kind::point ? point_moved_at(b, j, j == 31 ? 0x80 : 0x01)
                                        : moved_at(*Fp::from_bytes(b), j).to_bytes();
      std::copy(b.begin(), b.end(), el.begin());
      check(verify_recorded(*run.vk, run.inputs, bad), i, "proof element " + std::to_string(element));
      ++element;
    }
    EXPECT_EQ(32 * element, run.proof.size());
  }
}

// Two public inputs of one instance moved together, the first in its top
// byte and the second so that the instance column at the honest x,
// sum_j v_j L_j(x), keeps its value: a transcript that bound the inputs only
// through that value would let this pass. Every challenge from the first
// input on must move.
TEST(TranscriptTamper, TwoInputsMovedTogetherKeepingTheValueAtXMoveEveryLaterChallenge) {
  const HonestRun& run = honest_run();
  ASSERT_TRUE(run.recorded.verified);
  const Domain& dom = *run.vk->domain;
  const std::size_t x_index = 4;  // theta, beta, gamma, y, x
  const Fp x = *Fp::from_bytes(run.recorded.events[run.drawn[x_index]].bytes);
  const std::vector<Fp> l = dom.lagrange_at(x, 0, 2);
  std::size_t at = 2;
  for (std::size_t m = 0; m < run.inputs.size(); ++m) {
    SCOPED_TRACE("instance " + std::to_string(m));
    const auto& col = run.inputs[m][0];
    ASSERT_EQ(col.size(), 2u);
    ++at;  // the column's length
    const Fp d0 = byte_unit(31);
    const Fp d1 = -(d0 * l[0] * l[1].inverse());
    auto changed = run.inputs;
    changed[m][0][0] += d0;
    changed[m][0][1] += d1;
    EXPECT_EQ(changed[m][0][0] * l[0] + changed[m][0][1] * l[1], col[0] * l[0] + col[1] * l[1]);
    const Recorded r = verify_recorded(*run.vk, changed, run.proof);
    ASSERT_GT(r.events.size(), at + 1);
    expect_changed_only_from(run.recorded.events[at].bytes, r.events[at].bytes, 31, "the first input");
    expect_moved_after(run, r, at, "two inputs moved together");
    at += col.size();
  }
}

// Each challenge the verifier draws, changed from its top, a middle or its
// ninth byte up and handed to the verifier in place of the one drawn: the
// honest proof must be refused every time. A verifier that used only the low
// 8, 16 or 31 bytes of a challenge where it draws it (a prover could grind a
// challenge that narrow) would not see the change and would accept.
TEST(TranscriptTamper, TheVerifierUsesEveryByteOfEachChallenge) {
  const HonestRun& run = honest_run();
  ASSERT_TRUE(run.recorded.verified);
  auto verifies = [&] { return verify_proof(Params::get(), *run.vk, run.inputs, run.proof).has_value(); };
  {
    const ChangedChallenge unchanged(0, [](const Fp& c) { return c; });
    ASSERT_TRUE(verifies());
  }
  for (const int j : {31, 16, 8})
    for (std::size_t c = 0; c < run.drawn.size(); ++c) {
      const ChangedChallenge changed(c, [j](const Fp& v) {
        const Fp moved = moved_at(v, j);
        EXPECT_TRUE(v != moved);
        return moved;
      });
      EXPECT_FALSE(verifies()) << "challenge " << c << " changed from byte " << j << " up";
    }
}

}  // namespace
}  // namespace zuv::zk
