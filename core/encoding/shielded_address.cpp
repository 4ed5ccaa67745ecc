/*
 * Derives a wallet account's Orchard spending key from a 32-byte wallet secret, and converts
 * Orchard addresses to and from Bech32m text under SHIELDED_ADDRESS_HRP. Key derivation hashes a
 * domain tag, the network name and the secret with SHA-512 into a 64-byte seed, then hands that
 * seed to the ZIP-32 account derivation. shielded_address_at goes from spending key to full
 * viewing key to the external-scope address at an index, then to text. Parsing undoes the encoding
 * and also insists on the exact prefix and on text with no upper-case letters.
 */
#include "core/encoding/shielded_address.hpp"

#include <sodium.h>

#include "common/constants.hpp"
#include "common/secret.hpp"
#include "common/text.hpp"
#include "core/encoding/bech32m.hpp"
#include "orchard/zip32.hpp"

namespace zuv {
namespace {

// Hashed first, ahead of the network name and the secret, so the seed is bound both to this
// purpose and to the network the node runs on.
constexpr std::string_view kSeedTag = "ZUV/SHIELDED/ZIP32/2";
constexpr std::uint32_t kCoinType = 1;

}  // namespace

Result<orchard::SpendingKey> derive_spending_key(std::span<const std::uint8_t, 32> wallet_secret,
                                                 std::uint32_t account) {
  SecretArray<32> secret(wallet_secret);
  SecretArray<crypto_hash_sha512_BYTES> seed;
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, reinterpret_cast<const unsigned char*>(kSeedTag.data()), kSeedTag.size());
  crypto_hash_sha512_update(&st, reinterpret_cast<const unsigned char*>(CHAIN_NETWORK.data()), CHAIN_NETWORK.size());
  crypto_hash_sha512_update(&st, secret.data(), secret.size());
  crypto_hash_sha512_final(&st, seed.data());
  // The hash state has absorbed the secret's bytes, so it is wiped as soon as the seed is final.
  sodium_memzero(&st, sizeof st);
  // Accounts at or above orchard::kHardened are refused rather than passed to the derivation; the
  // check runs after hashing, so the seed is computed either way.
  if (account >= orchard::kHardened) return fail("out of range integral type conversion attempted");
  auto key = orchard::zip32_account_key(seed.span(), kCoinType, account);
  if (!key) return fail(key.error());
  return *key;
}

std::string shielded_address_at(const orchard::SpendingKey& key, std::uint32_t index) {
  const auto fvk = orchard::FullViewingKey::from_spending_key(key);
  return encode_shielded_address(fvk.address_at(orchard::diversifier_index_from_u32(index), orchard::Scope::External));
}

std::string encode_shielded_address(const orchard::Address& address) {
  const auto raw = address.to_bytes();
  return bech32m_encode(SHIELDED_ADDRESS_HRP, bytes_to_5bit(raw));
}

Result<orchard::Address> parse_shielded_address(std::string_view text) {
  auto decoded = bech32m_decode(text);
  if (!decoded) return fail(decoded.error());
  std::string hrp = decoded->hrp;
  for (auto& c : hrp) c = ascii_lower(c);
  if (hrp != SHIELDED_ADDRESS_HRP) return fail("wrong shielded address network/case");
  // The prefix comparison above lower-cases first, so this separate scan is what refuses
  // upper-case text, including an all-upper-case address whose prefix matched.
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') return fail("wrong shielded address network/case");
  }
  const auto bytes = bytes_from_5bit(decoded->data);
  // The 5-bit groups must regroup to exactly kRawAddressSize bytes before they are copied into the
  // fixed array.
  if (bytes.size() != orchard::kRawAddressSize) return fail("wrong address length");
  std::array<std::uint8_t, orchard::kRawAddressSize> raw{};
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  auto address = orchard::Address::from_bytes(raw);
  if (!address) return fail("invalid cryptographic encoding");
  return *address;
}

}  // namespace zuv
