/*
 * Encrypts an action's new note to its recipient and recovers it with an incoming viewing key
 * (trial decryption) or the sender's outgoing viewing key. The encryption key comes from a
 * Diffie–Hellman secret on Pallas hashed with the ephemeral key; the outgoing key comes from the
 * ovk hashed with the action's cv_net, cmx and epk. Both decryption paths end in accept_plaintext,
 * which rebuilds the note and keeps it only if its ephemeral key and commitment reproduce the
 * action's.
 */
#include "orchard/note_encryption.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zuv::orchard {

using pasta::Fp;
using pasta::Fq;
using pasta::PallasPoint;

namespace {

// Unkeyed 32-byte BLAKE2b over the pieces in order; the 17-char array is the 16-byte
// personalisation plus the literal's terminator, and the state is wiped after use.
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
  // The fixed layout makes a size mismatch a programming error, so it aborts rather than
  // returning.
  if (out.size() != plaintext.size() + 16) std::abort();  // caller bug: sizes are fixed by the format
  unsigned long long len = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, plaintext.data(), plaintext.size(), nullptr, 0,
                                            nullptr, zero_nonce, key.data());
}

bool sym_decrypt(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> ciphertext,
                 std::span<std::uint8_t> out) {
  static const std::uint8_t zero_nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES] = {};
  // A ciphertext shorter than the 16-byte tag, or an output of the wrong size, is refused before
  // libsodium sees it.
  if (ciphertext.size() < 16 || out.size() != ciphertext.size() - 16) return false;
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, ciphertext.data(), ciphertext.size(),
                                                nullptr, 0, zero_nonce, key.data()) != 0) {
    sodium_memzero(out.data(), out.size());
    return false;
  }
  return true;
}

namespace {

constexpr std::uint8_t kLeadByte = 0x02;

bool same_bytes(std::span<const std::uint8_t, 32> a, const std::array<std::uint8_t, 32>& b) {
  return std::equal(a.begin(), a.end(), b.begin());
}

// Layout: lead byte, diversifier, 8-byte little-endian value, rseed, then the memo at the end of
// the 564 bytes.
SecretArray<kNotePlaintextSize> note_plaintext(const Note& note, const Memo& memo) {
  SecretArray<kNotePlaintextSize> p;
  std::uint8_t* w = p.data();
  *w++ = kLeadByte;
  w = std::copy(note.recipient.diversifier().begin(), note.recipient.diversifier().end(), w);
  for (int i = 0; i < 8; ++i) *w++ = static_cast<std::uint8_t>(note.value >> (8 * i));
  w = std::copy(note.rseed.begin(), note.rseed.end(), w);
  std::copy(memo.begin(), memo.end(), w);
  return p;
}

// Checks a decrypted plaintext against the action: lead byte 0x02, the
// ephemeral key re-derived from rseed and rho, and the note commitment.
// pk_d comes from the ivk (trial decryption) or the outgoing plaintext.
std::optional<DecryptedNote> accept_plaintext(const SecretArray<kNotePlaintextSize>& p, const Fp& rho,
                                              const IncomingViewingKey* ivk, const PallasPoint* sent_pk_d,
                                              const Fq* sent_esk, std::span<const std::uint8_t, 32> epk,
                                              std::span<const std::uint8_t, 32> cmx) {
  // Offsets mirror note_plaintext: value at 12..19, rseed at 20..51, memo at 52.
  if (p[0] != kLeadByte) return std::nullopt;
  Diversifier d{};
  std::copy_n(p.data() + 1, d.size(), d.begin());
  std::uint64_t value = 0;
  // Little-endian read from byte 19 down to 12; bytes 12 = 0x01 and 13 = 0x02 give 0x0201 = 513.
  for (std::size_t i = 8; i-- > 0;) value = value << 8 | p[12 + i];
  std::array<std::uint8_t, 32> rseed{};
  std::copy_n(p.data() + 20, 32, rseed.begin());

  const PallasPoint g_d = diversify_hash(d);
  // Trial decryption computes pk_d = [ivk] g_d; recovery takes pk_d as decrypted from the outgoing
  // ciphertext.
  const PallasPoint pk_d = ivk ? g_d.mul(ivk->ivk()) : *sent_pk_d;
  DecryptedNote out{Note{Address(d, pk_d), value, rho, rseed}, {}};
  const Fq esk = out.note.esk();
  // Only in recovery: the esk re-derived from rseed must equal the esk the sender stored.
  if (sent_esk && !(esk == *sent_esk)) return std::nullopt;
  if (!same_bytes(epk, g_d.mul(esk).to_bytes())) return std::nullopt;
  const auto cmx_again = out.note.cmx();
  // An undefined commitment is refused like a mismatched one.
  if (!cmx_again || !same_bytes(cmx, cmx_again->to_bytes())) return std::nullopt;
  // The memo is copied only once every check has passed.
  std::copy_n(p.data() + 52, kMemoSize, out.memo.begin());
  return out;
}

}  // namespace

NoteCiphertexts encrypt_note(const Note& note, const Memo& memo, const std::optional<SecretArray<32>>& ovk,
                             std::span<const std::uint8_t, 32> cv_net, std::span<const std::uint8_t, 32> cmx,
                             Rng& rng) {
  NoteCiphertexts c;
  const Fq esk = note.esk();
  const PallasPoint g_d = note.recipient.g_d();
  // epk = [esk] g_d; the recipient reaches the same secret as [ivk] epk, since pk_d = [ivk] g_d.
  c.epk = g_d.mul(esk).to_bytes();
  {
    // Sender's side of the shared secret: [esk] pk_d.
    SecretArray<32> shared(note.recipient.pk_d().mul(esk).to_bytes());
    const SecretArray<32> k_enc = kdf_orchard(shared.span(), c.epk);
    sym_encrypt(k_enc.span(), note_plaintext(note, memo).span(), c.enc);
  }
  SecretArray<32> ock;
  SecretArray<kOutPlaintextSize> op;
  // The outgoing plaintext is pk_d || esk, which is what try_output_recovery needs to redo the
  // Diffie–Hellman step.
  if (ovk) {
    ock = prf_ock(ovk->span(), cv_net, cmx, c.epk);
    const auto pk_d = note.recipient.pk_d().to_bytes();
    auto esk_bytes = esk.to_bytes();
    std::copy(pk_d.begin(), pk_d.end(), op.data());
    std::copy(esk_bytes.begin(), esk_bytes.end(), op.data() + 32);
    // The local encoding of esk is wiped once it has been copied into op.
    sodium_memzero(esk_bytes.data(), esk_bytes.size());
  } else {
    // Nobody can recover the note: key and plaintext are both random.
    rng.fill(ock.span());
    rng.fill(std::span<std::uint8_t>(op.data(), op.size()));
  }
  // In both branches the outgoing ciphertext has the same size, so it does not show whether an ovk
  // was used.
  sym_encrypt(ock.span(), std::span<const std::uint8_t>(op.data(), op.size()), c.out);
  return c;
}

namespace {

// The note under a shared secret already encoded, checked against the action.
std::optional<DecryptedNote> open_note(const IncomingViewingKey& ivk, std::span<const std::uint8_t, 32> shared,
                                       const Fp& rho, std::span<const std::uint8_t, 32> epk,
                                       std::span<const std::uint8_t, 32> cmx,
                                       std::span<const std::uint8_t, kEncCiphertextSize> enc) {
  // The key is bound to epk as well as to the shared secret, so the same secret under another
  // ephemeral key gives another key.
  const SecretArray<32> k_enc = kdf_orchard(shared, epk);
  SecretArray<kNotePlaintextSize> p;
  if (!sym_decrypt(k_enc.span(), enc, p.span())) return std::nullopt;
  return accept_plaintext(p, rho, &ivk, nullptr, nullptr, epk, cmx);
}

}  // namespace

std::optional<DecryptedNote> try_note_decryption(const IncomingViewingKey& ivk, const Fp& rho,
                                                 std::span<const std::uint8_t, 32> epk,
                                                 std::span<const std::uint8_t, 32> cmx,
                                                 std::span<const std::uint8_t, kEncCiphertextSize> enc) {
  // A non-encoding or identity epk is refused before any scalar multiplication.
  const auto epk_point = PallasPoint::from_bytes_not_identity_vartime(epk);
  if (!epk_point) return std::nullopt;
  // [ivk] epk equals the sender's [esk] pk_d for the right key.
  SecretArray<32> shared(epk_point->mul(ivk.ivk()).to_bytes());
  return open_note(ivk, shared.span(), rho, epk, cmx, enc);
}

std::optional<DecryptedNote> try_note_decryption(const IncomingViewingKey& ivk, const Action& action) {
  // A one-key batch; the key index it finds is dropped.
  const IncomingViewingKey keys[1] = {ivk};
  auto found = try_note_decryption(keys, action);
  if (!found) return std::nullopt;
  return std::move(found->note);
}

std::optional<FoundNote> try_note_decryption(std::span<const IncomingViewingKey> ivks, const Action& action) {
  // With one action the result holds one entry per key, so i is the key index and the lowest
  // matching key wins.
  auto each = try_note_decryption_each(ivks, std::span(&action, 1));
  for (std::size_t i = 0; i < each.size(); ++i) {
    if (each[i]) return FoundNote{i, std::move(*each[i])};
  }
  return std::nullopt;
}

std::vector<std::optional<DecryptedNote>> try_note_decryption_each(std::span<const IncomingViewingKey> ivks,
                                                                 std::span<const Action> actions) {
  const std::size_t keys = ivks.size();
  // Flat grid by action then key: with 2 keys and 3 actions there are 6 entries, and action 1
  // under key 0 is at 2.
  std::vector<PallasPoint> shared(actions.size() * keys);
  for (std::size_t a = 0; a < actions.size(); ++a) {
    const PallasPoint epk(actions[a].epk_point());
    for (std::size_t k = 0; k < keys; ++k) shared[a * keys + k] = epk.mul(ivks[k].ivk());
  }
  std::vector<std::array<std::uint8_t, 32>> encoded(shared.size());
  PallasPoint::batch_to_bytes(shared, encoded);
  // The points are no longer needed once encoded, so they are wiped.
  sodium_memzero(shared.data(), shared.size() * sizeof(PallasPoint));

  std::vector<std::optional<DecryptedNote>> found(shared.size());
  for (std::size_t a = 0; a < actions.size(); ++a) {
    const auto rho = Fp::from_bytes(actions[a].nf());
    // An action whose nullifier is not canonical leaves all its keys' entries empty.
    if (!rho) continue;  // a formed action's nullifier is canonical
    for (std::size_t k = 0; k < keys; ++k) {
      found[a * keys + k] = open_note(ivks[k], encoded[a * keys + k], *rho, actions[a].epk(), actions[a].cmx(),
                                      actions[a].enc_ciphertext());
    }
  }
  // The encoded shared secrets are wiped before returning.
  sodium_memzero(encoded.data(), encoded.size() * sizeof(encoded[0]));
  return found;
}

std::optional<DecryptedNote> try_output_recovery(std::span<const std::uint8_t, 32> ovk, const Fp& rho,
                                                 std::span<const std::uint8_t, 32> cv_net,
                                                 std::span<const std::uint8_t, 32> epk,
                                                 std::span<const std::uint8_t, 32> cmx,
                                                 std::span<const std::uint8_t, kEncCiphertextSize> enc,
                                                 std::span<const std::uint8_t, kOutCiphertextSize> out) {
  // The same four inputs in the same order as encrypt_note, so the sender re-derives the same ock.
  const SecretArray<32> ock = prf_ock(ovk, cv_net, cmx, epk);
  SecretArray<kOutPlaintextSize> op;
  // Without an ovk at encryption, ock was random and this tag check fails.
  if (!sym_decrypt(ock.span(), out, op.span())) return std::nullopt;
  const auto pk_d = PallasPoint::from_bytes_vartime(std::span<const std::uint8_t, 32>(op.data(), 32));
  const auto esk = Fq::from_bytes(std::span<const std::uint8_t, 32>(op.data() + 32, 32));
  // Refuses a non-encoding or identity pk_d and a non-canonical esk.
  if (!pk_d || pk_d->is_identity() || !esk) return std::nullopt;
  // Recomputes the shared secret as the sender did: [esk] pk_d.
  SecretArray<32> shared(pk_d->mul(*esk).to_bytes());
  const SecretArray<32> k_enc = kdf_orchard(shared.span(), epk);
  SecretArray<kNotePlaintextSize> p;
  if (!sym_decrypt(k_enc.span(), enc, p.span())) return std::nullopt;
  // No ivk is passed, so accept_plaintext uses the decrypted pk_d and checks the stored esk.
  return accept_plaintext(p, rho, nullptr, &*pk_d, &*esk, epk, cmx);
}

}  // namespace zuv::orchard
