#pragma once
// In-band secret distribution of notes: the symmetric layer (key derivation
// and ChaCha20-Poly1305 under a fresh key with the all-zero nonce) and, on top
// of it, note encryption to an address and trial decryption with an incoming
// viewing key.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/secret.hpp"
#include "orchard/action.hpp"
#include "orchard/keys.hpp"
#include "orchard/note.hpp"
#include "orchard/rng.hpp"

namespace zuv::orchard {

using pasta::Fp;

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

// What an action carries for its new note.
struct NoteCiphertexts {
  std::array<std::uint8_t, 32> epk{};  // repr([esk] g_d)
  std::array<std::uint8_t, kEncCiphertextSize> enc{};
  std::array<std::uint8_t, kOutCiphertextSize> out{};
};

using Memo = std::array<std::uint8_t, kMemoSize>;

// Encrypts `note` (whose rho is the nullifier of the action's spend) to its
// recipient. With an ovk the sender can recover it later from the outgoing
// ciphertext; without one, that ciphertext is random bytes. The note must
// come from Note::create (esk non-zero). cv_net and cmx are the action's.
NoteCiphertexts encrypt_note(const Note& note, const Memo& memo, const std::optional<SecretArray<32>>& ovk,
                             std::span<const std::uint8_t, 32> cv_net, std::span<const std::uint8_t, 32> cmx,
                             Rng& rng);

struct DecryptedNote {
  Note note;
  Memo memo{};
};

// Trial decryption with an incoming viewing key. Accepts only a plaintext
// with lead byte 0x02 whose re-derived ephemeral key equals `epk` and whose
// re-derived note commitment equals `cmx`, so a sender cannot make a wallet
// see a note that the action did not create. `rho` is the action's nullifier.
std::optional<DecryptedNote> try_note_decryption(const IncomingViewingKey& ivk, const Fp& rho,
                                                 std::span<const std::uint8_t, 32> epk,
                                                 std::span<const std::uint8_t, 32> cmx,
                                                 std::span<const std::uint8_t, kEncCiphertextSize> enc);

// The same for a formed action, whose nullifier is the new note's rho.
std::optional<DecryptedNote> try_note_decryption(const IncomingViewingKey& ivk, const Action& action);

// Several keys (say both scopes of an account) on one action: the first key
// that finds a note, by index, with the note.
struct FoundNote {
  std::size_t key_index = 0;
  DecryptedNote note;
};
std::optional<FoundNote> try_note_decryption(std::span<const IncomingViewingKey> ivks, const Action& action);

// Every key on every action, as a wallet scans a bundle: entry a * ivks.size()
// + k is what key k finds in action a. The actions' ephemeral keys were
// decoded when they were formed, and all the shared secrets are encoded
// with one inversion.
std::vector<std::optional<DecryptedNote>> try_note_decryption_each(std::span<const IncomingViewingKey> ivks,
                                                                 std::span<const Action> actions);

// Recovery of a sent note with the sender's outgoing viewing key, with the
// same checks as trial decryption.
std::optional<DecryptedNote> try_output_recovery(std::span<const std::uint8_t, 32> ovk, const Fp& rho,
                                                 std::span<const std::uint8_t, 32> cv_net,
                                                 std::span<const std::uint8_t, 32> epk,
                                                 std::span<const std::uint8_t, 32> cmx,
                                                 std::span<const std::uint8_t, kEncCiphertextSize> enc,
                                                 std::span<const std::uint8_t, kOutCiphertextSize> out);

}  // namespace zuv::orchard
