#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zk/tests/proof_fixture.hpp"
#include "zk/verifier.hpp"

namespace zuv::zk {
namespace {

using namespace zuv::zk::testing;

// Five proofs of the toy circuit, of 1 to 3 instances each, and their inputs.
struct Batch {
  std::vector<std::vector<PublicInputs>> inputs;
  std::vector<std::vector<std::uint8_t>> proofs;

  std::vector<BatchEntry> entries() const {
    std::vector<BatchEntry> out;
    for (std::size_t i = 0; i < proofs.size(); ++i) out.push_back({inputs[i], proofs[i]});
    return out;
  }
};

const Batch& valid_batch() {
  static const Batch batch = [] {
    const auto& keys = toy_keys(4);
    Batch b;
    const std::size_t counts[] = {1, 2, 1, 3, 2};
    for (std::size_t i = 0; i < std::size(counts); ++i) {
      auto asgs = toy_assignments(keys, counts[i] + i);
      asgs.erase(asgs.begin(), asgs.begin() + static_cast<std::ptrdiff_t>(i));  // distinct witnesses per proof
      SeededRng rng(100 + i);
      auto proof = create_proof(Params::get(), keys.pk, asgs, rng, proof_length(keys.pk.vk, asgs.size()));
      if (!proof) std::abort();
      b.inputs.push_back(toy_inputs(asgs));
      b.proofs.push_back(std::move(*proof));
    }
    return b;
  }();
  return batch;
}

const VerifyingKey& vk() { return toy_keys(4).pk.vk; }

// What a loop of verify_proof in order answers: the first refused proof and its error.
std::optional<BatchFailure> sequential(const Batch& b) {
  for (std::size_t i = 0; i < b.proofs.size(); ++i)
    if (auto r = verify_proof(Params::get(), vk(), b.inputs[i], b.proofs[i]); !r) return BatchFailure{i, r.error()};
  return std::nullopt;
}

std::string text(const Error& e) {
  std::string s = e.message;
  for (const auto& c : e.causes) s += ": " + c;
  return s;
}

// The proof's last scalar (the opening's blinding f) moved by delta: no
// challenge is drawn after it, so only the final check sees the change.
void shift_last_scalar(std::vector<std::uint8_t>& proof, std::size_t instances, const Fp& delta) {
  std::span<std::uint8_t, 32> f(proof.data() + proof_length(vk(), instances) - 32, 32);
  const auto b = (*Fp::from_bytes(f) + delta).to_bytes();
  std::copy(b.begin(), b.end(), f.begin());
}

TEST(BatchVerify, AcceptsValidProofsOfDifferentInstanceCounts) {
  const Batch& b = valid_batch();
  ASSERT_FALSE(sequential(b).has_value());
  const auto entries = b.entries();
  EXPECT_TRUE(verify_proofs(Params::get(), vk(), entries).has_value());
  EXPECT_TRUE(verify_proofs(Params::get(), vk(), std::span(entries).first(1)).has_value());
  EXPECT_TRUE(verify_proofs(Params::get(), vk(), std::span<const BatchEntry>()).has_value());
}

// Each fault at the first, a middle and the last position, and pairs of
// faults: the batch names the proof the sequential loop names, with its error.
TEST(BatchVerify, NamesTheFirstRefusedProofWithTheSequentialError) {
  struct Fault {
    const char* what;
    std::function<void(Batch&, std::size_t)> apply;
  };
  const std::vector<Fault> faults = {
      {"final check fails (blinding scalar moved)",
       [](Batch& b, std::size_t i) { shift_last_scalar(b.proofs[i], b.inputs[i].size(), Fp::one()); }},
      {"first point not canonical", [](Batch& b, std::size_t i) { std::fill_n(b.proofs[i].begin(), 32, 0xff); }},
      {"valid proof under another's public inputs",
       [](Batch& b, std::size_t i) { b.inputs[i][0][0][0] += Fp::one(); }},
      {"valid proof given another proof's three instances",
       [](Batch& b, std::size_t i) { b.inputs[i] = valid_batch().inputs[3]; }},
      {"trailing byte not zero", [](Batch& b, std::size_t i) { b.proofs[i].push_back(1); }},
      {"no instances", [](Batch& b, std::size_t i) { b.inputs[i].clear(); }},
  };
  const std::size_t n = valid_batch().proofs.size();
  for (const auto& f : faults)
    for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
      SCOPED_TRACE(std::string(f.what) + " at " + std::to_string(at));
      Batch b = valid_batch();
      f.apply(b, at);
      const auto expected = sequential(b);
      ASSERT_TRUE(expected.has_value());
      ASSERT_EQ(expected->index, at);
      const auto got = verify_proofs(Params::get(), vk(), b.entries());
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().index, at);
      EXPECT_EQ(text(got.error().error), text(expected->error));
    }
  // Two faults: a proof that fails only the final check before one refused
  // while read, and the other way round; the earlier one is named either way.
  for (const auto& [first, second] : {std::pair{0, 1}, std::pair{1, 0}})
    for (auto [at1, at2] : {std::pair<std::size_t, std::size_t>{1, 3}, {0, n - 1}}) {
      SCOPED_TRACE(std::string(faults[first].what) + " at " + std::to_string(at1) + ", " + faults[second].what +
                   " at " + std::to_string(at2));
      Batch b = valid_batch();
      faults[first].apply(b, at1);
      faults[second].apply(b, at2);
      const auto expected = sequential(b);
      ASSERT_TRUE(expected.has_value());
      ASSERT_EQ(expected->index, at1);
      const auto got = verify_proofs(Params::get(), vk(), b.entries());
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().index, at1);
      EXPECT_EQ(text(got.error().error), text(expected->error));
    }
}

// Two proofs whose final checks fail by opposite amounts: their plain sum
// holds, so only independent weights catch them. Every pair of the batch,
// so that no two proofs' weights may be equal.
TEST(BatchVerify, RandomWeightsKeepOppositeFaultsFromCancelling) {
  const std::size_t n = valid_batch().proofs.size();
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      SCOPED_TRACE("proofs " + std::to_string(i) + " and " + std::to_string(j));
      Batch b = valid_batch();
      shift_last_scalar(b.proofs[i], b.inputs[i].size(), Fp::from_u64(7));
      shift_last_scalar(b.proofs[j], b.inputs[j].size(), -Fp::from_u64(7));
      const auto expected = sequential(b);
      ASSERT_TRUE(expected.has_value());
      ASSERT_EQ(expected->index, i);

      // The fault this test is for: with every weight one the batch is fooled.
      const auto unweighted = verify_proofs(Params::get(), vk(), b.entries(), [] { return Fp::one(); });
      EXPECT_TRUE(unweighted.has_value());

      const auto got = verify_proofs(Params::get(), vk(), b.entries());
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().index, i);
      EXPECT_EQ(text(got.error().error), text(expected->error));
    }
}

// The weights' width, pinned with a seeded source: every weight is below
// 2^128 and, over 64 draws, each of the 128 bits is set in some weight (a
// narrower weight would let a prover guess it: with 16 bits, one in 65,536).
TEST(BatchVerify, WeightsHaveAllTheir128Bits) {
  SeededRng rng(71);
  std::array<std::uint8_t, 32> any{};
  std::set<std::array<std::uint8_t, 32>> distinct;
  for (int i = 0; i < 64; ++i) {
    const Fp w = detail::batch_weight(rng);
    EXPECT_FALSE(w.is_zero());
    const auto bytes = w.to_bytes();  // little-endian
    for (std::size_t b = 0; b < bytes.size(); ++b) any[b] |= bytes[b];
    distinct.insert(bytes);
  }
  for (std::size_t b = 0; b < 16; ++b) EXPECT_EQ(any[b], 0xff) << "byte " << b;
  for (std::size_t b = 16; b < 32; ++b) EXPECT_EQ(any[b], 0) << "byte " << b;
  EXPECT_EQ(distinct.size(), 64u);
}

}  // namespace
}  // namespace zuv::zk
