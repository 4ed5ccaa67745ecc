/*
 * Computes the Poseidon permutation and a two-element hash over Fp. Constants are converted from
 * limbs once, on first use. Each of the 64 rounds adds constants, applies x^5 and mixes the state
 * with the MDS matrix; the hash seeds the state and returns its first element after one
 * permutation.
 */
#include "orchard/poseidon.hpp"

#include "orchard/poseidon_constants.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::Limbs;

namespace {

using namespace poseidon_detail;

struct Params {
  std::array<std::array<Fp, kWidth>, kRounds> rc;
  std::array<std::array<Fp, kWidth>, kWidth> mds;
};

// Turned into field elements once per process (thread-safe static init).
const Params& params() {
  static const Params p = [] {
    Params out;
    for (std::size_t r = 0; r < kRounds; ++r)
      for (std::size_t i = 0; i < kWidth; ++i) out.rc[r][i] = Fp::from_limbs_reduced(kRoundConstants[r][i]);
    for (std::size_t r = 0; r < kWidth; ++r)
      for (std::size_t i = 0; i < kWidth; ++i) out.mds[r][i] = Fp::from_limbs_reduced(kMds[r][i]);
    return out;
  }();
  return p;
}

Fp pow5(const Fp& x) {
  // x^5 as x^2, then x^4, then times x: three multiplications.
  const Fp x2 = x.square();
  return x2.square() * x;
}

}  // namespace

void poseidon_permute(PoseidonState& s) {
  const Params& p = params();
  // With 8 full rounds, half = 4: rounds 0–3 and 60–63 are full and rounds 4–59 apply the S-box to
  // s[0] only.
  constexpr std::size_t half = kFullRounds / 2;
  for (std::size_t r = 0; r < kRounds; ++r) {
    for (std::size_t i = 0; i < kWidth; ++i) s[i] += p.rc[r][i];
    if (r < half || r >= half + kPartialRounds) {
      for (auto& x : s) x = pow5(x);
    } else {
      s[0] = pow5(s[0]);
    }
    // A separate array, because every row reads the old s[0..2].
    PoseidonState next;
    for (std::size_t i = 0; i < kWidth; ++i) next[i] = p.mds[i][0] * s[0] + p.mds[i][1] * s[1] + p.mds[i][2] * s[2];
    s = next;
  }
}

Fp poseidon_hash(const Fp& a, const Fp& b) {
  // Capacity element: the input length (2) times 2^64.
  PoseidonState s{a, b, Fp::from_limbs_reduced(Limbs{0, 2, 0, 0})};
  poseidon_permute(s);
  return s[0];
}

}  // namespace zuv::orchard
