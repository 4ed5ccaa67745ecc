/*
 * Tests block identity and proof of work. block_id hashes a tagged preimage, the tag followed by
 * block_json, into 64 lowercase hex digits. examine_block must give the same id, JSON length,
 * transaction ids and optional proof result in one pass. Proof of work hashes that preimage with
 * Argon2id and passes only when the hash value times the difficulty fits in 64 bits.
 * check_proof_of_work_with takes the hashing as a callback, so range checks and the product rule
 * can be tested without real hashing, and a threaded test compares kept-memory hashing with the
 * library's one-shot call.
 */
#include "core/consensus/block_id.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/genesis.hpp"
#include "core/consensus/transaction_id.hpp"
#include "core/json/json_writer.hpp"

namespace zuv {
namespace {

bool is_lower_hex(const std::string& s) {
  // An empty string also passes, so callers check the length separately.
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(BlockId, GenesisIdAndPreimage) {
  const Block g = genesis_block();
  EXPECT_EQ(typed_block_preimage(g), "ZUV/SHIELDED/BLOCK/2" + block_json(g));
  EXPECT_EQ(block_id(g), "abde90ca6e4ae1e09f2464a4101f30fcf5610ed711cb658e40af696117747ce6");
}

TEST(BlockId, EveryFieldIsCoveredAndIdsStayLowercase) {
  const Block g = genesis_block();
  Block with_tx = g;
  with_tx.transactions.emplace_back();
  Block other_fee = with_tx;
  other_fee.transactions[0].fee = 1;
  Block odd = g;
  // Non-hex text with a quote and a control byte, and a miner that is not valid UTF-8, must still
  // hash to a lowercase hex id.
  odd.parent = "NOT HEX \"\x01";
  odd.miner = std::string("\xff\xfe", 2);

  Block nonce1 = g;
  nonce1.nonce = 1;
  Block miner = g;
  miner.miner = "m";
  Block reward = g;
  reward.reward = 1;
  // Each variant differs from another in one field, so a repeated id would show that field is left
  // out of the hash.
  const Block variants[] = {g, nonce1, miner, reward, with_tx, other_fee, odd};
  std::vector<std::string> ids;
  for (const auto& b : variants) {
    const std::string id = block_id(b);
    EXPECT_EQ(id.size(), 64u);
    EXPECT_TRUE(is_lower_hex(id)) << id;
    // Each id is compared with every earlier one, so all seven must be distinct.
    for (const auto& seen : ids) EXPECT_NE(id, seen);
    ids.push_back(id);
  }
}

// One writing of the block gives what the separate functions give one by
// one, whatever its texts hold (escaped bytes inside a transaction shift
// every later transaction's place in the block's text).
TEST(BlockId, ExaminingABlockGivesWhatEachFunctionGives) {
  Block escaped = genesis_block();
  escaped.height = 3;
  escaped.difficulty = 2;
  escaped.nonce = 1;
  for (const char* salt : {"plain", "quote\" back\\ nl\n \x01", "", "\xff\xfe"}) {
    Transaction t;
    t.salt = salt;
    // The fee is the transaction's index, 0 to 3.
    t.fee = escaped.transactions.size();
    escaped.transactions.push_back(t);
  }
  Block no_range = genesis_block();
  // Difficulty 0 is outside the accepted range, so the proof branch is also compared for an
  // out-of-range block.
  no_range.difficulty = 0;
  for (const Block& b : {genesis_block(), escaped, no_range}) {
    for (const bool pow : {false, true}) {
      for (const bool json : {false, true}) {
        const BlockFacts f = examine_block(b, {.proof_of_work = pow, .keep_json = json});
        EXPECT_EQ(f.id, block_id(b));
        EXPECT_EQ(f.json_bytes, block_json(b).size());
        // The JSON text is kept only on request, but its length is always reported.
        EXPECT_EQ(f.json, json ? block_json(b) : "");
        // Without the proof option the result is empty rather than false.
        EXPECT_EQ(f.proof_of_work, pow ? std::optional<bool>(check_proof_of_work(b)) : std::nullopt);
        ASSERT_EQ(f.transaction_ids.size(), b.transactions.size());
        for (std::size_t i = 0; i < b.transactions.size(); ++i) {
          EXPECT_EQ(f.transaction_ids[i], transaction_id(b.transactions[i])) << i;
        }
      }
    }
  }
}

// Proof values below were computed with a separate Argon2id implementation
// (same parameters, the block's tagged text as password).
TEST(ProofOfWork, HashValueOfKnownBlocks) {
  Block g = genesis_block();
  EXPECT_EQ(proof_of_work_value(typed_block_preimage(g)), std::optional<std::uint64_t>(7549394186313472333ULL));
  g.nonce = 1;
  EXPECT_EQ(proof_of_work_value(typed_block_preimage(g)), std::optional<std::uint64_t>(9305186924970852553ULL));

  // Difficulty 2: nonce 0 gives 14697300607434474745 (twice that passes 2^64), nonce 1 gives 867664199537162530.
  Block d2 = genesis_block();
  d2.difficulty = 2;
  EXPECT_FALSE(check_proof_of_work(d2));
  d2.nonce = 1;
  EXPECT_TRUE(check_proof_of_work(d2));
  EXPECT_TRUE(check_proof_of_work(genesis_block()));  // difficulty 1 accepts every hash
}

// Each thread hashes in memory it keeps between hashes: the result must stay
// the library's one-shot hash whatever the thread hashed before (preimages of
// every length, several threads at once, each many times over).
TEST(ProofOfWork, HashesInKeptMemoryEqualTheOneShotHashOnEveryThread) {
  std::vector<std::string> preimages = {"", "a", typed_block_preimage(genesis_block()), std::string(10'000, 'z')};
  std::vector<std::array<std::uint8_t, 32>> expected(preimages.size());
  for (std::size_t i = 0; i < preimages.size(); ++i) {
    // The library's one-shot Argon2id, with time cost 1, 1024 KiB of memory, one lane and
    // PROOF_OF_WORK_SALT, gives the expected 32-byte hashes.
    ASSERT_EQ(argon2id_hash_raw(1, 1024, 1, preimages[i].data(), preimages[i].size(), PROOF_OF_WORK_SALT.data(),
                                PROOF_OF_WORK_SALT.size(), expected[i].data(), expected[i].size()),
              ARGON2_OK);
  }
  // Atomic because all four threads increment it.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (std::size_t k = 0; k < preimages.size(); ++k) {
          // The start point rotates with thread and round; for example, thread 2 in round 1 begins
          // at index 3, the 10,000-byte preimage. This way each hash follows a different earlier
          // one.
          const std::size_t i = (k + static_cast<std::size_t>(t + round)) % preimages.size();
          if (proof_of_work_hash(preimages[i]) != std::optional(expected[i])) ++mismatches;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ProofOfWork, DifficultyOutsideRangeIsRefusedWithoutHashing) {
  struct Case {
    std::uint64_t difficulty;
    bool hashed;
  };
  // Difficulties from 1 to 1,000,000 are hashed once. 0 and anything above 1,000,000 are refused
  // before the callback runs.
  const Case cases[] = {{0, false},       {1, true},        {2, true},
                        {1'000'000, true}, {1'000'001, false}, {std::numeric_limits<std::uint64_t>::max(), false}};
  for (const auto& c : cases) {
    Block b = genesis_block();
    b.difficulty = c.difficulty;
    int calls = 0;
    const bool ok = check_proof_of_work_with(b, [&](std::string_view preimage) {
      ++calls;
      // The callback must receive exactly the tagged preimage that block_id hashes.
      EXPECT_EQ(preimage, typed_block_preimage(b));
      return std::optional<std::uint64_t>(0);  // a zero value passes every difficulty in range
    });
    EXPECT_EQ(calls, c.hashed ? 1 : 0) << c.difficulty;
    EXPECT_EQ(ok, c.hashed) << c.difficulty;
  }
}

TEST(ProofOfWork, DecidesByTheFullProduct) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t difficulty;
    std::uint64_t value;
    bool pass;
  };
  // A case passes when value times difficulty is at most 2^64 - 1. If the product wrapped, 2 ×
  // 2^63 would read as 0 and pass, so that case shows the full product is used.
  const Case cases[] = {
      {1, max, true},
      {2, (1ULL << 63) - 1, true},
      {2, 1ULL << 63, false},
      {3, max / 3, true},  // 3 * 6148914691236517205 = 2^64 - 1
      {3, max / 3 + 1, false},
      {1'000'000, max / 1'000'000, true},
      {1'000'000, max / 1'000'000 + 1, false},
      {1'000'000, 0, true},
      {999'983, max / 999'983, true},
      {999'983, max / 999'983 + 1, false},
      {1'000'000, max, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proof_meets_difficulty(c.value, c.difficulty), c.pass) << c.difficulty << " x " << c.value;
    Block b = genesis_block();
    b.difficulty = c.difficulty;
    // The same verdict must come out of the full block check, with the hash value supplied by the
    // callback.
    EXPECT_EQ(check_proof_of_work_with(b, [&](std::string_view) { return std::optional<std::uint64_t>(c.value); }),
              c.pass)
        << c.difficulty << " x " << c.value;
  }
  // A hash that could not be computed never passes.
  EXPECT_FALSE(check_proof_of_work_with(genesis_block(), [](std::string_view) { return std::optional<std::uint64_t>(); }));
}

}  // namespace
}  // namespace zuv
