/*
 * Builds and checks version-2 transparent addresses. An address is the prefix, 64 hex digits of
 * the Ed25519 key, and the first 4 bytes of SHA-256 over the network name, a colon and that same
 * hex. Parsing decodes the key, refuses points that do not decode or have small order, then
 * rebuilds the address and compares the whole text, so any difference in checksum or digits fails.
 */
#include "core/encoding/transparent_address.hpp"

#include <sodium.h>

#include "common/constants.hpp"
#include "common/hex.hpp"
#include "core/encoding/ed25519_point.hpp"
#include "core/encoding/hex_fields.hpp"

namespace zuv {

std::string transparent_address_v2(std::span<const std::uint8_t, 32> public_key) {
  const std::string key_hex = to_hex(public_key);
  std::string preimage(CHAIN_NETWORK);
  preimage.push_back(':');
  preimage += key_hex;
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(preimage.data()), preimage.size());
  std::string out(TRANSPARENT_ADDRESS_PREFIX);
  out += key_hex;
  // Only the first 4 digest bytes are kept, as 8 hex digits: 7 + 64 + 8 = 79, which is
  // TRANSPARENT_ADDRESS_LENGTH.
  out += to_hex(std::span<const std::uint8_t>(digest.data(), 4));
  return out;
}

Result<void> check_ed25519_public_key(std::span<const std::uint8_t, 32> public_key) {
  if (!ed25519_decode_point_vartime(public_key)) return fail("signature error");
  return {};
}

Result<void> parse_transparent_address_v2(std::string_view text) {
  for (const char c : text) {
    // Non-ASCII bytes are refused before the length check, so multi-byte text can never reach the
    // substring and hex steps.
    if (static_cast<unsigned char>(c) > 127) return fail("invalid v2 transparent address");
  }
  if (text.size() != TRANSPARENT_ADDRESS_LENGTH || !text.starts_with(TRANSPARENT_ADDRESS_PREFIX)) {
    return fail("invalid v2 transparent address");
  }
  const auto key = decode_hex_32(text.substr(TRANSPARENT_ADDRESS_PREFIX.size(), 64));
  if (!key) return fail(key.error());
  const auto point = ed25519_decode_point_vartime(*key);
  if (!point) return fail("signature error");
  // Small-order points decode successfully but are still refused as weak keys.
  if (ed25519_has_small_order_vartime(*point)) return fail("address checksum/weak key");
  if (transparent_address_v2(*key) != text) return fail("address checksum/weak key");
  return {};
}

}  // namespace zuv
