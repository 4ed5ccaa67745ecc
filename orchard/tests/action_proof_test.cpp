// The action proof through its interface (orchard/proof.hpp) and against the
// circuit's keys: completeness at the limits of every value, binding of each
// public input, determinism and the pinned key and proof digests. The exact
// length for every action count is Proof.HasTheFixedLengthAndVerifiesForEveryActionCount.
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/hex.hpp"
#include "common/parallel.hpp"
#include "common/sanitizers.hpp"
#include "orchard/circuit_action.hpp"
#include "orchard/tests/action_support.hpp"
#include "zk/params.hpp"
#include "zk/verifier.hpp"

namespace zuv::orchard {

using pasta::Fp;

namespace {

using testing::ActionShape;
using testing::Statement;

std::vector<std::uint8_t> prove(const Statement& st, Rng& rng) {
  auto proof = create_proof(proving_key(), st.instances, st.witnesses, rng);
  EXPECT_TRUE(proof.has_value()) << proof.error().message;
  return proof.value_or(std::vector<std::uint8_t>{});
}

std::vector<zk::PublicInputs> public_inputs(const Statement& st) {
  std::vector<zk::PublicInputs> out;
  for (const auto& in : st.instances) {
    const auto pub = circuit::decode_public(in);
    EXPECT_TRUE(pub.has_value());
    out.push_back({std::vector<Fp>(pub->begin(), pub->end())});
  }
  return out;
}

// Two actions proven with all threads from fixed seeds: the proof whose
// SHA-256 is pinned below, shared with the binding test (proving is what
// these tests cost).
struct Proven {
  Statement st;
  std::vector<std::uint8_t> proof;
};
const Proven& pinned() {
  static const Proven p = [] {
    auto statement_rng = testing::seeded(4);
    Proven out{testing::statement(2, statement_rng), {}};
    auto rng = testing::seeded(5);
    out.proof = prove(out.st, rng);
    return out;
  }();
  return p;
}

// Threads that ask for the keys at once all get the one set built for the
// process (its own suite, so that no other test built them first).
TEST(ActionKeys, ConcurrentFirstUsersShareOneBuild) {
  std::atomic<bool> go{false};
  std::vector<const ProvingKey*> pks(8);
  std::vector<const VerifyingKey*> vks(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < pks.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      vks[i] = i % 2 ? &verifying_key() : nullptr;
      pks[i] = &proving_key();
      if (!vks[i]) vks[i] = &verifying_key();
    });
  const auto t0 = std::chrono::steady_clock::now();
  go = true;
  for (auto& t : threads) t.join();
  std::printf("keys built in %.0f ms\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3);
  for (std::size_t i = 1; i < pks.size(); ++i) {
    EXPECT_EQ(pks[i], pks[0]);
    EXPECT_EQ(vks[i], vks[0]);
  }
  auto rng = testing::seeded(6);
  const Statement st = testing::statement(1, rng);
  EXPECT_TRUE(verify_proof(*vks[3], st.instances, prove(st, rng)).has_value());
}

constexpr std::uint64_t kMax = ~std::uint64_t{0};
constexpr std::uint32_t kLastPosition = ~std::uint32_t{0};

// Values 0, 1 and 2^64 - 1 on both sides, positions 0 and 2^32 - 1, both
// scopes, a spent note of value 0 under an anchor its path does not reach,
// and disabled spends and outputs of value 0.
TEST(ActionProof, CompleteAtTheLimitsOfEveryValue) {
  auto rng = testing::seeded(1);
  ActionShape lone{0, 0, 0, Scope::External, false, false};
  lone.foreign_anchor = true;
  const ActionShape one[1] = {lone};
  const Statement single = testing::statement(one, rng);
  EXPECT_TRUE(verify_proof(verifying_key(), single.instances, prove(single, rng)).has_value());

  ActionShape dummy{0, kMax, kLastPosition, Scope::External};
  dummy.foreign_anchor = true;
  const ActionShape shapes[] = {
      {1, 0, kLastPosition, Scope::External},
      {kMax, 1, 0, Scope::Internal},
      dummy,
      {kMax, kMax, 7, Scope::Internal},
  };
  const Statement st = testing::statement(shapes, rng);
  EXPECT_TRUE(verify_proof(verifying_key(), st.instances, prove(st, rng)).has_value());
}

// Each of the nine public inputs of each action, changed alone, and the
// actions' order: the proof holds for none of them.
TEST(ActionProof, EveryPublicInputOfEveryActionIsBound) {
  const auto& [st, proof] = pinned();
  const auto& vk = circuit::action_proving_key().vk;
  const auto inputs = public_inputs(st);
  ASSERT_TRUE(zk::verify_proof(zk::Params::get(), vk, inputs, proof).has_value());
  for (std::size_t action = 0; action < inputs.size(); ++action)
    for (std::size_t row = 0; row < circuit::kPublicInputs; ++row) {
      auto changed = inputs;
      changed[action][0][row] += Fp::one();
      EXPECT_FALSE(zk::verify_proof(zk::Params::get(), vk, changed, proof).has_value())
          << "public input " << row << " of action " << action;
    }
  const std::vector<zk::PublicInputs> swapped = {inputs[1], inputs[0]};
  EXPECT_FALSE(zk::verify_proof(zk::Params::get(), vk, swapped, proof).has_value());
}

// The verifying key's digest, and one proof's SHA-256 for a fixed seed:
// changing the circuit (or anything the proof's bytes depend on) is a
// deliberate act that starts a new devnet, and these say so.
TEST(ActionProof, OneSeedGivesTheSameBytesOnOneThreadAndAllAndThePinnedDigests) {
  const auto& vk = circuit::action_proving_key().vk;
  EXPECT_EQ(to_hex(vk.digest),
            "f8af22a32a34256b154bf78089c920d2ea8da17a14389bff92fc718f00c8a2a9"
            "871c1fbf01c33e42482adb45924d4b89db9a5deafed26ccd5d69e6ecbf6610d0");
  const auto& [st, all_threads] = pinned();
  // The one-thread proof only in the normal tree (a proof costs seconds
  // under the sanitizers); the pinned digest below still holds there.
  if (!kSanitizerBuild) {
    const std::size_t threads = parallel_threads();
    ParallelLimit limit(1);
    auto rng = testing::seeded(5);
    EXPECT_EQ(prove(st, rng), all_threads) << "one thread against " << threads;
  }
  std::array<std::uint8_t, 32> sha{};
  crypto_hash_sha256(sha.data(), all_threads.data(), all_threads.size());
  EXPECT_EQ(to_hex(sha), "aeebd2fda93349d1dcac29e55c77fef4af46a764941c3eb924f8d6d7cb16c9f3");
  EXPECT_TRUE(verify_proof(verifying_key(), st.instances, all_threads).has_value());
}

}  // namespace
}  // namespace zuv::orchard
