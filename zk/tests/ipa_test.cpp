#include "zk/ipa.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "common/parallel.hpp"
#include "zk/testing.hpp"
namespace zuv::zk {
namespace {

class TestRng : public Rng {
 public:
  explicit TestRng(std::uint64_t seed) : gen_(seed) {}
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(gen_());
  }

 private:
  std::mt19937_64 gen_;
};

Fp eval(std::span<const Fp> coeffs, const Fp& x) {
  Fp acc;
  for (std::size_t i = coeffs.size(); i-- > 0;) acc = acc * x + coeffs[i];
  return acc;
}

// An honest opening of a random polynomial at a random point.
struct Opening {
  int k;
  std::vector<Fp> p;
  Fp blind, x, v;
  VestaPoint commitment;
  std::vector<std::uint8_t> proof;
};

Opening make_opening(int k, std::uint64_t seed) {
  TestRng rng(seed);
  Opening o;
  o.k = k;
  o.p.resize(std::size_t{1} << k);
  for (auto& c : o.p) c = random_scalar(rng);
  o.blind = random_scalar(rng);
  o.x = random_scalar(rng);
  o.v = eval(o.p, o.x);
  const Params& params = Params::get();
  o.commitment = ipa_commit(params, o.p, o.blind);
  TranscriptWriter w;
  w.common_point(o.commitment);
  w.common_scalar(o.x);
  ipa_open(params, w, rng, o.p, o.blind, o.x);
  o.proof = w.bytes();
  return o;
}

Result<void> check(const Opening& o, std::span<const std::uint8_t> proof, const VestaPoint& commitment, const Fp& x,
                   const Fp& v) {
  TranscriptReader r(proof);
  r.common_point(commitment);
  r.common_scalar(x);
  auto ok = ipa_verify(Params::get(), r, o.k, commitment, x, v);
  if (!ok) return ok;
  return r.finish();
}

TEST(Ipa, HonestOpeningsVerify) {
  for (const int k : {1, 2, 5, 8}) {
    for (std::uint64_t seed : {1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << "k = " << k << ", seed " << seed);
      const Opening o = make_opening(k, seed * 100 + static_cast<std::uint64_t>(k));
      // S, k rounds of L and R, then c and f.
      EXPECT_EQ(o.proof.size(), 32u * (2 * static_cast<std::size_t>(k) + 3));
      auto ok = check(o, o.proof, o.commitment, o.x, o.v);
      EXPECT_TRUE(ok.has_value()) << ok.error().message;
    }
  }
}

// Replaces the 32-byte element at `index` of a proof.
std::vector<std::uint8_t> replace(std::vector<std::uint8_t> proof, std::size_t index,
                                  const std::array<std::uint8_t, 32>& bytes) {
  std::copy(bytes.begin(), bytes.end(), proof.begin() + static_cast<long>(32 * index));
  return proof;
}

TEST(Ipa, EveryChangedElementOrClaimFails) {
  const Opening o = make_opening(4, 7);
  const std::size_t k = 4;
  auto point_at = [&](std::size_t index) {
    return *VestaPoint::from_bytes_vartime(std::span<const std::uint8_t, 32>(o.proof.data() + 32 * index, 32));
  };
  auto scalar_at = [&](std::size_t index) {
    return *Fp::from_bytes(std::span<const std::uint8_t, 32>(o.proof.data() + 32 * index, 32));
  };
  const VestaPoint g = VestaPoint::generator();
  struct Case {
    std::string why;
    std::vector<std::uint8_t> proof;
    VestaPoint commitment;
    Fp x, v;
  };
  std::vector<Case> cases;
  cases.push_back({"S changed", replace(o.proof, 0, (point_at(0) + g).to_bytes()), o.commitment, o.x, o.v});
  for (std::size_t j = 0; j < k; ++j) {
    const std::size_t l = 1 + 2 * j, r = 2 + 2 * j;
    cases.push_back({"L_" + std::to_string(j) + " changed", replace(o.proof, l, (point_at(l) + g).to_bytes()),
                     o.commitment, o.x, o.v});
    cases.push_back({"R_" + std::to_string(j) + " changed", replace(o.proof, r, (point_at(r) + g).to_bytes()),
                     o.commitment, o.x, o.v});
  }
  const std::size_t c = 1 + 2 * k, f = c + 1;
  cases.push_back({"c changed", replace(o.proof, c, (scalar_at(c) + Fp::one()).to_bytes()), o.commitment, o.x, o.v});
  cases.push_back({"f changed", replace(o.proof, f, (scalar_at(f) + Fp::one()).to_bytes()), o.commitment, o.x, o.v});
  cases.push_back({"L_0 and R_0 swapped",
                   replace(replace(o.proof, 1, point_at(2).to_bytes()), 2, point_at(1).to_bytes()), o.commitment, o.x,
                   o.v});
  cases.push_back({"claimed value changed", o.proof, o.commitment, o.x, o.v + Fp::one()});
  cases.push_back({"commitment changed", o.proof, o.commitment + g, o.x, o.v});
  cases.push_back({"commitment with another blinding", o.proof,
                   ipa_commit(Params::get(), o.p, o.blind + Fp::one()), o.x, o.v});
  cases.push_back({"point changed", o.proof, o.commitment, o.x + Fp::one(), o.v});
  cases.push_back({"point changed, value moved with it", o.proof, o.commitment, o.x + Fp::one(),
                   eval(o.p, o.x + Fp::one())});
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.why);
    EXPECT_FALSE(check(o, tc.proof, tc.commitment, tc.x, tc.v).has_value());
  }
  // A proof cut short is a malformed proof, not a failed check.
  std::vector<std::uint8_t> short_proof(o.proof.begin(), o.proof.end() - 1);
  EXPECT_FALSE(check(o, short_proof, o.commitment, o.x, o.v).has_value());
  // The untouched proof still verifies with the same checker.
  EXPECT_TRUE(check(o, o.proof, o.commitment, o.x, o.v).has_value());
}

// An opening of p(X) offered as one of p(X) + 1: same proof, commitment moved
// by G_0 and value by one, as a cheating prover would present it.
TEST(Ipa, AnOpeningOfPIsNoOpeningOfPPlusOne) {
  const Opening o = make_opening(5, 9);
  std::vector<Fp> p1 = o.p;
  p1[0] += Fp::one();
  const VestaPoint c1 = ipa_commit(Params::get(), p1, o.blind);
  EXPECT_EQ(c1, o.commitment + VestaPoint(Params::get().g()[0]));
  EXPECT_FALSE(check(o, o.proof, c1, o.x, o.v + Fp::one()).has_value());
  EXPECT_FALSE(check(o, o.proof, c1, o.x, o.v).has_value());
  EXPECT_FALSE(check(o, o.proof, o.commitment, o.x, o.v + Fp::one()).has_value());
}

// The challenges an opening draws, as the prover and then the verifier
// draw them, with `absorbed` in the transcript before it.
struct Drawn {
  std::vector<Fp> prover, verifier;
};
Drawn open_recorded(const Opening& o, const VestaPoint& absorbed, const Fp& x, std::uint64_t seed) {
  const Params& params = Params::get();
  Drawn out;
  TranscriptWriter w;
  {
    const zk::testing::TranscriptRecording rec;
    w.common_point(absorbed);
    w.common_scalar(x);
    TestRng rng(seed);
    ipa_open(params, w, rng, o.p, o.blind, x);
    out.prover = rec.challenges();
  }
  const zk::testing::TranscriptRecording rec;
  TranscriptReader r(w.bytes());
  r.common_point(absorbed);
  r.common_scalar(x);
  (void)ipa_verify(params, r, o.k, absorbed, x, eval(o.p, x));
  out.verifier = rec.challenges();
  return out;
}

// z weighs the inner product against U: it must be drawn after everything
// the prover commits to before it (the commitment, the point, S), so that
// no commitment can carry a multiple of U that cancels a false value. Here:
// xi, z, then one u_j per round are drawn, by both sides alike, and z
// moves with each thing absorbed before it.
TEST(Ipa, ZIsDrawnFromTheTranscriptAfterTheCommitmentThePointAndS) {
  const Opening o = make_opening(3, 31);
  const Drawn base = open_recorded(o, o.commitment, o.x, 5);
  ASSERT_EQ(base.prover.size(), 2 + static_cast<std::size_t>(o.k)) << "xi, z and one u_j per round";
  EXPECT_EQ(base.verifier, base.prover);
  const Fp z = base.prover[1];
  EXPECT_NE(z, base.prover[0]);
  struct Case {
    const char* what;
    VestaPoint absorbed;
    Fp x;
    std::uint64_t seed;  // another seed: another S
  };
  const std::vector<Case> cases = {
      {"another commitment", o.commitment + VestaPoint::generator(), o.x, 5},
      {"another point", o.commitment, o.x + Fp::one(), 5},
      {"another S", o.commitment, o.x, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Drawn d = open_recorded(o, c.absorbed, c.x, c.seed);
    ASSERT_EQ(d.prover.size(), base.prover.size());
    EXPECT_EQ(d.verifier, d.prover);
    EXPECT_NE(d.prover[1], z);
  }
}

// Openings by the test-only opener of ipa.hpp: a value claimed off p(x) by
// e, made up by a multiple of U in the commitment or in S that would cancel
// it if z were known in advance (1, the point x, or xi, which multiplies S);
// a multiple of U with the true value; and an opening whose L_j, R_j use a z
// of the prover's own. The verifier refuses each; the same opener unchanged
// is accepted.
TEST(Ipa, AMultipleOfUInTheCommitmentOrSAndAZOfTheProversOwnAreRefused) {
  const Params& params = Params::get();
  const Opening o = make_opening(4, 41);
  const VestaPoint u(params.u());
  const Fp e = Fp::from_u64(5);
  struct Case {
    const char* what;
    Fp claimed_offset, commitment_u, s_u;
    std::optional<Fp> z;
    bool accepted = false;
  };
  const std::vector<Case> cases = {
      {"unchanged", Fp::zero(), Fp::zero(), Fp::zero(), std::nullopt, true},
      {"p(x) + e claimed, the commitment plus [-e]U (z = 1)", e, -e, Fp::zero(), std::nullopt},
      {"p(x) + e claimed, the commitment plus [-e x]U (z = x)", e, -e * o.x, Fp::zero(), std::nullopt},
      {"p(x) + e claimed, S plus [-e]U (z = xi)", e, Fp::zero(), -e, std::nullopt},
      {"the true value, the commitment plus [7]U", Fp::zero(), Fp::from_u64(7), Fp::zero(), std::nullopt},
      {"the true value, S plus [7]U", Fp::zero(), Fp::zero(), Fp::from_u64(7), std::nullopt},
      {"the prover's z = 1", Fp::zero(), Fp::zero(), Fp::zero(), Fp::one()},
      {"the prover's z = x", Fp::zero(), Fp::zero(), Fp::zero(), o.x},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const VestaPoint commitment = o.commitment + u.mul(c.commitment_u);
    TranscriptWriter w;
    w.common_point(commitment);
    w.common_scalar(o.x);
    TestRng rng(43);
    zk::testing::ipa_open_through_seam(params, w, rng, o.p, o.blind, o.x, {c.claimed_offset, c.s_u, c.z});
    const auto r = check(o, w.bytes(), commitment, o.x, o.v + c.claimed_offset);
    EXPECT_EQ(r.has_value(), c.accepted) << (r ? "accepted" : r.error().message);
  }
}

// The same seed gives the same bytes whatever the number of threads: the
// MSMs and the folding of the generators split their work by size only.
TEST(Ipa, ProofBytesIgnoreTheThreadCount) {
  const Opening all = make_opening(9, 21);
  ParallelLimit one(1);
  const Opening single = make_opening(9, 21);
  EXPECT_EQ(single.proof, all.proof);
}

// Deferred checks of two openings fold into one MSM with a random factor.
TEST(Ipa, DeferredChecksCombine) {
  const Opening a = make_opening(4, 11), b = make_opening(4, 12);
  const Params& params = Params::get();
  auto deferred = [&](const Opening& o, const Fp& v) {
    TranscriptReader r(o.proof);
    r.common_point(o.commitment);
    r.common_scalar(o.x);
    Msm p(params, o.k);
    p.add_point(Fp::one(), o.commitment);
    return ipa_verify_deferred(params, r, p, o.x, v);
  };
  auto ca = deferred(a, a.v), cb = deferred(b, b.v), bad = deferred(b, b.v + Fp::one());
  ASSERT_TRUE(ca.has_value() && cb.has_value() && bad.has_value());
  Msm sum = *ca;
  cb->scale(Fp::from_u64(12345));
  sum.add_msm(*cb);
  EXPECT_TRUE(sum.is_identity());
  Msm with_bad = *ca;
  bad->scale(Fp::from_u64(12345));
  with_bad.add_msm(*bad);
  EXPECT_FALSE(with_bad.is_identity());
}

}  // namespace
}  // namespace zuv::zk
