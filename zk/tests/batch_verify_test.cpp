#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zk/testing.hpp"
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

// Weights a prover could foresee, each as the weight of the proof at a
// position of the batch.
struct Foreseen {
  const char* what;
  Fp (*weight)(std::size_t position);
};
const Foreseen kForeseen[] = {
    {"every weight one", [](std::size_t) { return Fp::one(); }},
    {"weights counting from one", [](std::size_t at) { return Fp::from_u64(at + 1); }},
};

// Two proofs whose final checks fail by amounts that cancel under foreseen
// weights w: proof i's last scalar moved by 7 w_j, proof j's by -7 w_i.
// Every pair of the batch, so that no two proofs' weights may be equal or
// in a foreseen ratio: the batch names proof i with its own error.
TEST(BatchVerify, RandomWeightsKeepOppositeFaultsFromCancelling) {
  const std::size_t n = valid_batch().proofs.size();
  for (const auto& foreseen : kForeseen)
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) {
        SCOPED_TRACE(std::string(foreseen.what) + ", proofs " + std::to_string(i) + " and " + std::to_string(j));
        Batch b = valid_batch();
        const Fp seven = Fp::from_u64(7);
        shift_last_scalar(b.proofs[i], b.inputs[i].size(), seven * foreseen.weight(j));
        shift_last_scalar(b.proofs[j], b.inputs[j].size(), -(seven * foreseen.weight(i)));
        const auto expected = sequential(b);
        ASSERT_TRUE(expected.has_value());
        ASSERT_EQ(expected->index, i);

        // The fault this test is for: under the foreseen weights the batch is fooled.
        std::size_t at = 0;
        const auto fooled =
            testing::verify_proofs_with_weights(Params::get(), vk(), b.entries(), [&] { return foreseen.weight(at++); });
        EXPECT_TRUE(fooled.has_value());

        const auto got = verify_proofs(Params::get(), vk(), b.entries());
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().index, i);
        EXPECT_EQ(text(got.error().error), text(expected->error));
      }
}

// A sample of weights: each nonzero and below 2^128, no two alike, and
// together setting each of the 128 bits (a narrower weight would let a
// prover guess it: with 16 bits, one in 65,536).
void expect_full_and_distinct(const std::vector<Fp>& sample) {
  std::array<std::uint8_t, 32> any{};
  std::set<std::array<std::uint8_t, 32>> distinct;
  for (const Fp& w : sample) {
    EXPECT_FALSE(w.is_zero());
    const auto bytes = w.to_bytes();  // little-endian
    for (std::size_t b = 0; b < bytes.size(); ++b) any[b] |= bytes[b];
    distinct.insert(bytes);
  }
  for (std::size_t b = 0; b < 16; ++b) EXPECT_EQ(any[b], 0xff) << "byte " << b;
  for (std::size_t b = 16; b < 32; ++b) EXPECT_EQ(any[b], 0) << "byte " << b;
  EXPECT_EQ(distinct.size(), sample.size());
}

std::vector<Fp> draw(std::size_t count, const std::function<Fp()>& weight) {
  std::vector<Fp> out(count);
  for (auto& w : out) w = weight();
  return out;
}

// The weights' width, from a seeded source (the draw's shaping alone) and
// from the source verify_proofs draws from.
TEST(BatchVerify, WeightsHaveAllTheir128Bits) {
  SeededRng rng(71);
  expect_full_and_distinct(draw(64, [&] { return detail::batch_weight(rng); }));
  expect_full_and_distinct(draw(64, detail::secure_batch_weight));
}

// What verify_proofs draws from: no run repeats another's weights, whether
// drawn later in one process or in two processes that start from the same
// memory (forked children, which a generator seeded once or kept in memory
// would send down one path).
TEST(BatchVerify, TheSecureWeightsAreNotReproducible) {
  constexpr std::size_t kCount = 8;
  auto in_child = [&] {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      for (std::size_t i = 0; i < kCount; ++i) {
        const auto bytes = detail::secure_batch_weight().to_bytes();
        if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) _exit(1);
      }
      _exit(0);
    }
    close(fds[1]);
    std::vector<Fp> out;
    std::array<std::uint8_t, 32> bytes{};
    std::size_t got = 0;
    for (ssize_t r; (r = read(fds[0], bytes.data() + got, bytes.size() - got)) > 0;)
      if ((got += static_cast<std::size_t>(r)) == bytes.size()) {
        out.push_back(*Fp::from_bytes(bytes));
        got = 0;
      }
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
  };
  const std::vector<Fp> runs[] = {draw(kCount, detail::secure_batch_weight), in_child(), in_child(),
                                  draw(kCount, detail::secure_batch_weight)};
  std::vector<Fp> all;
  for (const auto& run : runs) {
    ASSERT_EQ(run.size(), kCount);
    all.insert(all.end(), run.begin(), run.end());
  }
  std::set<std::array<std::uint8_t, 32>> distinct;
  for (const Fp& w : all) distinct.insert(w.to_bytes());
  EXPECT_EQ(distinct.size(), all.size());
}

}  // namespace
}  // namespace zuv::zk
