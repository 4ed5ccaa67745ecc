#pragma once
// A block is named and proven over one byte string, its typed preimage: the
// tag "ZUV/SHIELDED/BLOCK/2" directly followed by the block's compact JSON.
// The id is its SHA-256 in lowercase hex; the proof of work is an Argon2id
// hash of it. Every field is covered, so a changed nonce changes both.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/records.hpp"

namespace zuv {

inline constexpr std::string_view BLOCK_ID_TAG = "ZUV/SHIELDED/BLOCK/2";
inline constexpr std::string_view PROOF_OF_WORK_SALT = "ZUV/MINING/ARGON/7";  // 18 bytes

// The tag followed by the block's compact JSON (bytes held in a string).
[[nodiscard]] std::string typed_block_preimage(const Block& block);
// 64 lowercase hex characters.
[[nodiscard]] std::string block_id(const Block& block);

// Argon2id v0x13, 1024 KiB, one pass, one lane, 32 bytes, over the preimage.
// Empty only if the hash could not run (no memory); callers then refuse.
[[nodiscard]] std::optional<std::array<std::uint8_t, 32>> proof_of_work_hash(std::string_view preimage);
// The first 8 hash bytes read big-endian.
[[nodiscard]] std::optional<std::uint64_t> proof_of_work_value(std::string_view preimage);

// Difficulty 1 to 1,000,000 inclusive.
[[nodiscard]] bool difficulty_in_range(std::uint64_t difficulty);
// The product rule: the full 128-bit product difficulty x value is below 2^64.
[[nodiscard]] bool proof_meets_difficulty(std::uint64_t value, std::uint64_t difficulty);

// The rule of check_proof_of_work over a preimage already written (the tag
// and the block's compact JSON): the difficulty's range before any hashing.
[[nodiscard]] bool proof_of_work_holds_over(std::uint64_t difficulty, std::string_view preimage);

// The check with the hash supplied by the caller (`value_of(preimage)` gives
// an optional proof value). The difficulty range is tested before anything is
// hashed.
template <class ValueOf>
[[nodiscard]] bool check_proof_of_work_with(const Block& block, ValueOf&& value_of) {
  if (!difficulty_in_range(block.difficulty)) return false;
  const std::optional<std::uint64_t> value = value_of(std::string_view(typed_block_preimage(block)));
  return value.has_value() && proof_meets_difficulty(*value, block.difficulty);
}

// True when the block's proof of work is valid for its own difficulty.
[[nodiscard]] bool check_proof_of_work(const Block& block);

// What the chain needs of a block again and again, all from one writing of
// its compact JSON: its id, the JSON's length, each transaction's id (taken
// over the transaction's own text inside the block's), and, when asked,
// whether its proof of work holds and the JSON itself (the bytes a store
// keeps). Pure, so a replay works them out for many blocks at once.
struct BlockFacts {
  std::string id;
  std::size_t json_bytes = 0;
  std::optional<bool> proof_of_work;  // absent when not asked for
  std::vector<std::string> transaction_ids;
  std::string json;  // empty when not asked for
};

struct ExamineBlock {
  bool proof_of_work = false;
  bool keep_json = false;
};
[[nodiscard]] BlockFacts examine_block(const Block& block, ExamineBlock what = {});

}  // namespace zuv
