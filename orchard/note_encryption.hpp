#pragma once
// In-band secret distribution of notes: the symmetric layer (key derivation
// and ChaCha20-Poly1305 under a fresh key with the all-zero nonce) and, on top
// of it, note encryption to an address and trial decryption with an incoming
// viewing key.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/secret.hpp"

namespace zuv::orchard {

inline constexpr std::size_t kNotePlaintextSize = 564;  // 0x02 || d || v || rseed || memo
inline constexpr std::size_t kEncCiphertextSize = kNotePlaintextSize + 16;
inline constexpr std::size_t kOutPlaintextSize = 64;  // pk_d || esk
inline constexpr std::size_t kOutCiphertextSize = kOutPlaintextSize + 16;
inline constexpr std::size_t kMemoSize = 512;

// K_enc = BLAKE2b-256 "Zcash_OrchardKDF" (shared secret || ephemeral key).
SecretArray<32> kdf_orchard(std::span<const std::uint8_t, 32> shared_secret,
                            std::span<const std::uint8_t, 32> ephemeral_key);

// ock = BLAKE2b-256 "Zcash_Orchardock" (ovk || cv || cmx || ephemeral key).
SecretArray<32> prf_ock(std::span<const std::uint8_t, 32> ovk, std::span<const std::uint8_t, 32> cv,
                        std::span<const std::uint8_t, 32> cmx, std::span<const std::uint8_t, 32> ephemeral_key);

// ChaCha20-Poly1305 (IETF) with the zero nonce and no associated data. Every
// key is used for exactly one message, which is what makes the fixed nonce safe.
// `out` is plaintext.size() + 16 bytes.
void sym_encrypt(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> plaintext,
                 std::span<std::uint8_t> out);
// `out` is ciphertext.size() - 16 bytes; false (and `out` wiped) on a bad tag.
[[nodiscard]] bool sym_decrypt(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> ciphertext,
                               std::span<std::uint8_t> out);

}  // namespace zuv::orchard
