/*
 * Derives a wallet's Ed25519 key pair from recovery words and formats its v1 address.
 * wallet_from_words normalises and strictly parses the words, hashes a domain tag followed by the
 * BIP-39 seed into the 32-byte wallet secret, and has libsodium compute the public key from that
 * secret; signing_key and address_v1 only read the result.
 */
#include "wallet/wallet_keys.hpp"

#include <sodium.h>

#include "common/hex.hpp"
#include "wallet/bip39.hpp"

namespace zuv::wallet {
namespace {
constexpr std::string_view kWalletTag = "ZUV/DEVNET/WALLET/1";
}

SecretArray<64> WalletKeys::signing_key() const {
  SecretArray<64> sk;
  // Bytes 0 to 31 hold the secret and 32 to 63 the public key, the layout libsodium's signing
  // calls take.
  std::copy(secret.span().begin(), secret.span().end(), sk.data());
  std::copy(public_key.begin(), public_key.end(), sk.data() + 32);
  return sk;
}

Result<WalletKeys> wallet_from_words(std::string_view words) {
  if (sodium_init() < 0) return fail("libsodium initialisation failed");
  auto normal = nfkd(words);
  if (!normal) return fail(normal.error());
  auto joined = parse_mnemonic(normal->view());
  if (!joined) return fail(joined.error());
  const SecretArray<64> seed = mnemonic_to_seed(joined->view());

  WalletKeys keys;
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(kWalletTag.data()), kWalletTag.size());
  crypto_hash_sha256_update(&st, seed.data(), seed.size());
  crypto_hash_sha256_final(&st, keys.secret.data());
  // The hash state held seed-derived data, so it is zeroed once the digest is out.
  sodium_memzero(&st, sizeof st);

  SecretArray<64> sk;
  // Only the public key is kept; the 64-byte key libsodium writes is discarded, and signing_key
  // rebuilds it on demand.
  crypto_sign_seed_keypair(keys.public_key.data(), sk.data(), keys.secret.data());
  return keys;
}

std::string address_v1(const WalletKeys& keys) {
  const std::string key_hex = to_hex(keys.public_key);
  const std::string preimage = std::string(kVaultNetwork) + ":" + key_hex;
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(preimage.data()), preimage.size());
  // 7 prefix characters, 64 key digits and 8 digits from the digest's first 4 bytes make 79
  // characters.
  return "zuvdev1" + key_hex + to_hex(std::span<const std::uint8_t>(digest.data(), 4));
}

}  // namespace zuv::wallet
