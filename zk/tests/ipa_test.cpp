#include "zk/ipa.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "common/parallel.hpp"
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
      SCOPED_TRACE(testing::Message() << "k = " << k << ", seed " << seed);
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
