#include "orchard/note_encryption.hpp"

#include <sodium.h>

#include <cstdlib>

namespace zuv::orchard {
namespace {

void blake2b_256_personal(const char (&personal)[17], std::initializer_list<std::span<const std::uint8_t>> pieces,
                          std::uint8_t* out) {
  crypto_generichash_blake2b_state st;
  crypto_generichash_blake2b_init_salt_personal(&st, nullptr, 0, 32, nullptr,
                                                reinterpret_cast<const unsigned char*>(personal));
  for (const auto& p : pieces) crypto_generichash_blake2b_update(&st, p.data(), p.size());
  crypto_generichash_blake2b_final(&st, out, 32);
  sodium_memzero(&st, sizeof st);
}

}  // namespace

SecretArray<32> kdf_orchard(std::span<const std::uint8_t, 32> shared_secret,
                            std::span<const std::uint8_t, 32> ephemeral_key) {
  SecretArray<32> k;
  blake2b_256_personal("Zcash_OrchardKDF", {shared_secret, ephemeral_key}, k.data());
  return k;
}

SecretArray<32> prf_ock(std::span<const std::uint8_t, 32> ovk, std::span<const std::uint8_t, 32> cv,
                        std::span<const std::uint8_t, 32> cmx, std::span<const std::uint8_t, 32> ephemeral_key) {
  SecretArray<32> k;
  blake2b_256_personal("Zcash_Orchardock", {ovk, cv, cmx, ephemeral_key}, k.data());
  return k;
}

void sym_encrypt(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> plaintext,
                 std::span<std::uint8_t> out) {
  static const std::uint8_t zero_nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES] = {};
  if (out.size() != plaintext.size() + 16) std::abort();  // caller bug: sizes are fixed by the format
  unsigned long long len = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, plaintext.data(), plaintext.size(), nullptr, 0,
                                            nullptr, zero_nonce, key.data());
}

bool sym_decrypt(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> ciphertext,
                 std::span<std::uint8_t> out) {
  static const std::uint8_t zero_nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES] = {};
  if (ciphertext.size() < 16 || out.size() != ciphertext.size() - 16) return false;
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, ciphertext.data(), ciphertext.size(),
                                                nullptr, 0, zero_nonce, key.data()) != 0) {
    sodium_memzero(out.data(), out.size());
    return false;
  }
  return true;
}

}  // namespace zuv::orchard
