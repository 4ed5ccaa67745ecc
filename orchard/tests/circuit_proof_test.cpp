/*
 * Runs the chips' constraint system through keygen, proof creation and verification, then holds
 * proof sizes to a per-instance byte budget. Two Trials are laid out with different seeds. Only
 * the first is checked and given to keygen, which relies on the layout being independent of the
 * witnesses. Both are then proved together with a fixed-seed ChaCha12 generator and verified with
 * empty public inputs, and the timings of the three stages are printed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "orchard/chacha12.hpp"
#include "orchard/tests/circuit_support.hpp"
#include "zk/keygen.hpp"
#include "zk/params.hpp"
#include "zk/prover.hpp"
#include "zk/verifier.hpp"

namespace zuv::orchard::circuit {

using pasta::Fp;
using pasta::Fq;
using pasta::PallasPoint;

namespace {

using testing::chips;
using testing::cs;
using testing::Trial;

// Every chip once, with witnesses from `seed`; the layout does not depend on them.
// The chips' constraint system goes through keygen, the prover and the
// verifier: selector combining, degree 9 and the lookups hold up beyond the
// checker.
void lay_out_every_chip(Trial& run, std::uint64_t seed) {
  // The offsets keep the two Trials' witnesses apart: seed 1 gives 1005 and 1006, seed 2 gives
  // 2005 and 2006.
  const Fp a = Fp::from_u64(seed * 1000 + 5), b = Fp::from_u64(seed * 1000 + 6);
  const Cell ca = run.input(a), cb = run.input(b);
  // The variable base is (seed+2)·G, so it also differs between the Trials.
  const EccPoint g = run.input_point(AffinePoint::of(PallasPoint::generator().mul(Fq::from_u64(seed + 2))));
  // The first scalar limb is the seed, so the full-width multiplication differs per Trial while
  // taking the same rows.
  chips().ecc.mul_fixed_full(run.layout(), FixedBaseId::spend_auth_g, {seed, 2, 3, 4});
  chips().ecc.mul_fixed_base_field(run.layout(), FixedBaseId::nullifier_k, ca);
  chips().ecc.mul_fixed_short(run.layout(), ca, run.input(Fp::one()));
  chips().ecc.mul_variable(run.layout(), ca, g);
  chips().poseidon.hash(run.layout(), ca, cb);
  // Both Merkle and note-commit chip instances are used once. The level's last argument is i == 1,
  // so the two Merkle chips see different flags.
  for (std::size_t i : {0u, 1u}) {
    chips().merkle[i].level(run.layout(), 1, ca, b, i == 1);
    chips().note_commit[i].commit(run.layout(), g, g, ca, ca, cb, Fq::from_u64(9 + seed));
  }
  chips().commit_ivk.commit(run.layout(), ca, cb, Fq::from_u64(9 + seed));
}

TEST(CircuitProof, EveryChipProvesAndVerifies) {
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  Trial one, two;
  lay_out_every_chip(one, 1);
  lay_out_every_chip(two, 2);
  ASSERT_TRUE(one.check().empty());
  // The proving key comes from the first assignment only; proving the second with it assumes the
  // two share a layout.
  const auto pk = zk::keygen(zk::Params::get(), cs(), one.asg());
  ASSERT_TRUE(pk.has_value()) << pk.error().message;
  const auto t1 = clock::now();
  const zk::Assignment instances[2] = {one.asg(), two.asg()};
  // A fixed seed makes the prover's randomness, and so the proof bytes, repeat from run to run.
  const std::array<std::uint8_t, 32> seed{7};
  ChaCha12Rng rng(seed);
  // The expected length is derived from the verifying key for 2 instances.
  const auto proof = zk::create_proof(zk::Params::get(), *pk, instances, rng, zk::proof_length(pk->vk, 2));
  ASSERT_TRUE(proof.has_value()) << proof.error().message;
  const auto t2 = clock::now();
  // One empty public-input set per instance; the chips alone have no instance column.
  const std::vector<zk::PublicInputs> inputs(2);
  const auto ok = zk::verify_proof(zk::Params::get(), pk->vk, inputs, *proof);
  EXPECT_TRUE(ok.has_value()) << ok.error().message;
  const auto t3 = clock::now();
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::printf("keygen %lld ms, prove (2 instances) %lld ms, verify %lld ms\n", static_cast<long long>(ms(t1 - t0)),
              static_cast<long long>(ms(t2 - t1)), static_cast<long long>(ms(t3 - t2)));
  // The chips alone must leave room in the action proof's fixed length.
  for (std::size_t n = 1; n <= 8; ++n) {
    // The budget is 2720 bytes plus 2272 per instance: n = 1 allows 4992 bytes, n = 8 allows
    // 20896.
    const std::size_t length = zk::proof_length(pk->vk, n), budget = 2720 + 2272 * n;
    std::printf("n = %zu: %zu bytes of %zu\n", n, length, budget);
    EXPECT_LE(length, budget) << n;
  }
}

}  // namespace
}  // namespace zuv::orchard::circuit
