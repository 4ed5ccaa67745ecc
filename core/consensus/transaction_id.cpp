/*
 * Derives a transaction's two digests with libsodium's SHA-256: the id, as hex of the hash of its
 * compact JSON text, and the signature message, as the hash of the tag followed by a JSON array of
 * the signed fields.
 */
#include "core/consensus/transaction_id.hpp"

#include <sodium.h>

#include "common/hex.hpp"
#include "core/json/json_writer.hpp"

namespace zuv {

namespace {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  // The digest is written into the returned array in place, so the array's size must match
  // libsodium's digest length.
  static_assert(crypto_hash_sha256_BYTES == 32);
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest;
}

}  // namespace

std::string transaction_id(const Transaction& transaction) {
  std::string text;
  text.reserve(128);
  write_transaction_json(text, transaction);
  return transaction_id_of_json(text);
}

std::string transaction_id_of_json(std::string_view compact_json) { return to_hex(sha256(compact_json)); }

std::string typed_effects_preimage(const Transaction& t) {
  std::string out;
  out.reserve(TRANSACTION_DIGEST_TAG.size() + 128);
  out.append(TRANSACTION_DIGEST_TAG);
  // The field order inside the array is part of the signed message, so any reordering changes
  // every signature digest.
  out.push_back('[');
  write_json_string(out, t.network);
  out.push_back(',');
  write_operation_json(out, t.operation);
  out.push_back(',');
  write_json_u64(out, t.fee);
  out.push_back(',');
  write_json_string(out, t.salt);
  out.push_back(',');
  write_bundle_effects_json(out, t.bundle.effects);
  out.push_back(']');
  return out;
}

std::array<std::uint8_t, 32> typed_effects(const Transaction& transaction) {
  return sha256(typed_effects_preimage(transaction));
}

}  // namespace zuv
