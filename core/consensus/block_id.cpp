#include "core/consensus/block_id.hpp"

#include <argon2.h>
#include <sodium.h>

#include <memory>
#include <new>

#include "common/hex.hpp"
#include "common/u128.hpp"
#include "core/consensus/transaction_id.hpp"
#include "core/json/json_writer.hpp"

namespace zuv {

namespace {
constexpr std::uint64_t kMaxDifficulty = 1'000'000;
constexpr std::uint32_t kArgonMemoryKiB = 1024;
constexpr std::uint32_t kArgonPasses = 1;
constexpr std::uint32_t kArgonLanes = 1;
}  // namespace

std::string typed_block_preimage(const Block& block) {
  std::string out;
  out.reserve(BLOCK_ID_TAG.size() + block_json_size_hint(block));
  out.append(BLOCK_ID_TAG);
  write_block_json(out, block);
  return out;
}

namespace {

std::string id_of_preimage(std::string_view preimage) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(preimage.data()), preimage.size());
  return to_hex(digest);
}

}  // namespace

std::string block_id(const Block& block) { return id_of_preimage(typed_block_preimage(block)); }

bool proof_of_work_holds_over(std::uint64_t difficulty, std::string_view preimage) {
  if (!difficulty_in_range(difficulty)) return false;
  const std::optional<std::uint64_t> value = proof_of_work_value(preimage);
  return value.has_value() && proof_meets_difficulty(*value, difficulty);
}

BlockFacts examine_block(const Block& block, ExamineBlock what) {
  std::string preimage;
  preimage.reserve(BLOCK_ID_TAG.size() + block_json_size_hint(block));
  preimage.append(BLOCK_ID_TAG);
  std::vector<JsonSpan> transactions;
  transactions.reserve(block.transactions.size());
  write_block_json(preimage, block, &transactions);

  BlockFacts facts;
  facts.id = id_of_preimage(preimage);
  facts.json_bytes = preimage.size() - BLOCK_ID_TAG.size();
  facts.transaction_ids.reserve(transactions.size());
  for (const JsonSpan& t : transactions) {
    facts.transaction_ids.push_back(transaction_id_of_json(std::string_view(preimage).substr(t.begin, t.size)));
  }
  if (what.proof_of_work) facts.proof_of_work = proof_of_work_holds_over(block.difficulty, preimage);
  if (what.keep_json) facts.json = preimage.substr(BLOCK_ID_TAG.size());
  return facts;
}

namespace {

// Each thread hashes in one megabyte of its own, kept from one hash to the
// next. A fresh allocation per hash comes back from the kernel as new pages:
// with every worker of a replay hashing at once, their faults cost about as
// much as the hashes. The memory only ever holds the work of public headers;
// the library wipes it after each hash all the same.
int thread_hash_memory(std::uint8_t** memory, std::size_t bytes) {
  thread_local std::unique_ptr<std::uint8_t[]> block;
  thread_local std::size_t size = 0;
  if (size < bytes) {
    block.reset(new (std::nothrow) std::uint8_t[bytes]);
    size = block ? bytes : 0;
  }
  *memory = block.get();
  return block ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

void keep_thread_hash_memory(std::uint8_t*, std::size_t) {}

}  // namespace

std::optional<std::array<std::uint8_t, 32>> proof_of_work_hash(std::string_view preimage) {
  if (preimage.size() > UINT32_MAX) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  // argon2id_hash_raw's parameters, with the memory above. The library only
  // reads the password and salt (it would clear them only if asked to).
  argon2_context context{};
  context.out = out.data();
  context.outlen = out.size();
  context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(preimage.data()));
  context.pwdlen = static_cast<std::uint32_t>(preimage.size());
  context.salt = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(PROOF_OF_WORK_SALT.data()));
  context.saltlen = static_cast<std::uint32_t>(PROOF_OF_WORK_SALT.size());
  context.t_cost = kArgonPasses;
  context.m_cost = kArgonMemoryKiB;
  context.lanes = kArgonLanes;
  context.threads = kArgonLanes;
  context.version = ARGON2_VERSION_13;
  context.allocate_cbk = thread_hash_memory;
  context.free_cbk = keep_thread_hash_memory;
  context.flags = ARGON2_DEFAULT_FLAGS;
  if (argon2_ctx(&context, Argon2_id) != ARGON2_OK) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> proof_of_work_value(std::string_view preimage) {
  const auto hash = proof_of_work_hash(preimage);
  if (!hash) return std::nullopt;
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | (*hash)[i];
  return v;
}

bool difficulty_in_range(std::uint64_t difficulty) {
  // Wraps for 0, so one comparison covers both ends.
  return difficulty - 1 <= kMaxDifficulty - 1;
}

bool proof_meets_difficulty(std::uint64_t value, std::uint64_t difficulty) {
  return U128::mul64(value, difficulty).hi == 0;
}

bool check_proof_of_work(const Block& block) {
  return check_proof_of_work_with(block, [](std::string_view preimage) { return proof_of_work_value(preimage); });
}

}  // namespace zuv
