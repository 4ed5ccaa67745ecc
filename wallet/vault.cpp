/*
 * Seals recovery words into a versioned JSON record and opens such a record again. seal_vault
 * derives a 32-byte key with Argon2id from the password and a fresh 16-byte salt, then encrypts
 * the words with the IETF ChaCha20-Poly1305 AEAD under a fresh 12-byte nonce, binding network and
 * address as associated data. create_vault adds word generation, a JSON encoding and a create-only
 * file write. Opening runs read_vault_file, open_vault and open_vault_record in turn: sizes,
 * version, network and hex fields are checked, the words decrypted, and the address derived from
 * them compared with the recorded one.
 */
#include "wallet/vault.hpp"

#include <argon2.h>
#include <sodium.h>

#include "common/file_io.hpp"
#include "common/hex.hpp"
#include "common/utf8.hpp"
#include "core/json/json_writer.hpp"
#include "core/json/record_reader.hpp"
#include "wallet/bip39.hpp"

namespace zuv::wallet {
namespace {

// The only version written, and the only one open_vault_record accepts.
constexpr std::uint32_t kVaultVersion = 1;
// One message for both a ciphertext too short to hold a tag and a failed tag check, so a wrong
// password and a damaged file read alike.
constexpr std::string_view kDamaged = "wrong password or damaged wallet";

// For example "ZUV/VAULT/1/zuv-devnet-1/" followed by the address; since this is authenticated,
// editing the recorded network or address makes the tag check fail.
std::string associated_data(std::string_view address) {
  return "ZUV/VAULT/1/" + std::string(kVaultNetwork) + "/" + std::string(address);
}

// A view over the string's own bytes, not a copy, so it is valid only while `s`'s storage lives.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_vault_hex(std::string_view text) { return decode_hex_reporting(text); }

Result<SecretArray<32>> vault_kdf(std::string_view password, std::span<const std::uint8_t, 16> salt) {
  SecretArray<32> key;
  // Arguments in order: 3 passes, 65536 KiB of memory, 1 lane; the hash goes straight into the
  // wiping key array.
  const int rc = argon2id_hash_raw(3, 65536, 1, password.data(), password.size(), salt.data(), salt.size(),
                                   key.data(), key.size());
  // Any Argon2 status other than success becomes a failure with the library's own message.
  if (rc != ARGON2_OK) return fail(argon2_error_message(rc));
  return key;
}

std::string write_vault_json(const Vault& vault) {
  std::string out;
  out.reserve(128);
  write_vault_pretty_json(out, vault);
  return out;
}

Result<Vault> seal_vault(std::string_view words, std::string_view password) {
  // Deriving the keys first rejects words that are not a valid mnemonic before anything is
  // encrypted, and yields the address to record.
  auto keys = wallet_from_words(words);
  if (!keys) return fail(keys.error());
  Vault vault;
  vault.version = kVaultVersion;
  vault.network = std::string(kVaultNetwork);
  vault.address = address_v1(*keys);

  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 12> nonce{};
  // Salt and nonce are new on every call, so sealing the same words twice gives different records.
  randombytes_buf(salt.data(), salt.size());
  randombytes_buf(nonce.data(), nonce.size());
  // Ciphertext plus 16-byte tag: a 150-byte phrase gives 166 bytes, later 332 hex digits.
  std::vector<std::uint8_t> sealed(words.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
  {
    auto key = vault_kdf(password, salt);
    if (!key) return fail(key.error());
    const std::string ad = associated_data(vault.address);
    unsigned long long sealed_len = 0;
    const int rc = crypto_aead_chacha20poly1305_ietf_encrypt(
        sealed.data(), &sealed_len, reinterpret_cast<const unsigned char*>(words.data()), words.size(),
        reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce.data(), key->data());
    // The length the library reports must equal that precomputed size.
    if (rc != 0 || sealed_len != sealed.size()) return fail("wallet encryption failed");
  }  // the key is wiped here
  vault.salt = to_hex(salt);
  vault.nonce = to_hex(nonce);
  vault.ciphertext = to_hex(sealed);
  return vault;
}

Result<std::string> create_vault(const std::string& path, std::string_view password,
                                 std::optional<std::string_view> words) {
  // The limit counts bytes, so a multibyte character counts more than once toward it.
  if (password.size() < kMinPasswordBytes) return fail("wallet password requires at least 12 characters");
  // Must succeed before randombytes_buf is used below.
  if (sodium_init() < 0) return fail("libsodium initialisation failed");

  // Drawn also for a restore, so both paths use the random source alike.
  SecretArray<32> entropy;
  randombytes_buf(entropy.data(), entropy.size());
  SecretBytes generated = mnemonic_from_entropy(entropy.span());
  // Given words are copied into wiping storage; otherwise the generated phrase is moved in.
  const SecretBytes text = words ? SecretBytes(*words) : std::move(generated);
  generated.clear();

  auto vault = seal_vault(text.view(), password);
  if (!vault) return fail(vault.error());
  const std::string file = write_vault_json(*vault);
  // Runs only after sealing succeeded; write_new_file fails rather than replace an existing file
  // at `path`.
  if (auto w = write_new_file(path, bytes_of(file), "wallet exists or cannot be created"); !w) return fail(w.error());
  return vault->address;
}

Result<SecretBytes> open_vault_record(const Vault& vault, std::string_view password) {
  // Both must match exactly.
  if (vault.version != kVaultVersion || vault.network != kVaultNetwork) return fail("wrong vault version/network");
  auto salt = decode_vault_hex(vault.salt);
  if (!salt) return fail(salt.error());
  auto nonce = decode_vault_hex(vault.nonce);
  if (!nonce) return fail(nonce.error());
  // The salt must be exactly 16 bytes for the fixed-size span below, and the nonce the cipher's
  // 12.
  if (salt->size() != 16 || nonce->size() != crypto_aead_chacha20poly1305_ietf_NPUBBYTES) {
    return fail("invalid vault parameters");
  }
  auto key = vault_kdf(password, std::span<const std::uint8_t, 16>(salt->data(), 16));
  if (!key) return fail(key.error());
  const std::string ad = associated_data(vault.address);
  auto sealed = decode_vault_hex(vault.ciphertext);
  if (!sealed) return fail(sealed.error());
  constexpr std::size_t tag_len = crypto_aead_chacha20poly1305_ietf_ABYTES;
  // With fewer than 16 bytes there is no tag to check.
  if (sealed->size() < tag_len) return fail(std::string(kDamaged));

  // Decrypted in place on a wiping copy of the ciphertext; the tag is the last 16 bytes.
  const std::size_t text_len = sealed->size() - tag_len;
  SecretBytes plain(std::span<const std::uint8_t>(sealed->data(), text_len));
  const int rc = crypto_aead_chacha20poly1305_ietf_decrypt_detached(
      plain.data(), nullptr, plain.data(), text_len, sealed->data() + text_len,
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nonce->data(), key->data());
  // Fails for a wrong password and for any change to ciphertext, nonce, network or address.
  if (rc != 0) return fail(std::string(kDamaged));

  // Reports the byte offset of the first malformed sequence.
  if (const auto bad = first_invalid_utf8(plain.view())) {
    return fail("invalid utf-8 sequence at byte " + std::to_string(*bad));
  }
  auto keys = wallet_from_words(plain.view());
  if (!keys) return fail(keys.error());
  // Valid words belonging to a different wallet than the recorded address are rejected here.
  if (address_v1(*keys) != vault.address) return fail("wallet address mismatch");
  return SecretBytes(plain.span());
}

Result<SecretBytes> open_vault(std::string_view file_bytes, std::string_view password) {
  // Checked before any parsing, matching the limit read_vault_file reads with.
  if (file_bytes.size() > kMaxVaultBytes) return fail("oversized wallet");
  auto vault = read_record_json<Vault>(file_bytes);
  if (!vault) return fail(vault.error().text());
  return open_vault_record(*vault, password);
}

Result<SecretBytes> read_vault_file(const std::string& path, std::string_view password) {
  auto bytes = read_file_bounded(path, kMaxVaultBytes, "oversized wallet");
  if (!bytes) return fail(bytes.error());
  return open_vault(bytes->view(), password);
}

Result<WalletKeys> load_wallet(const std::string& path, std::string_view password) {
  auto words = read_vault_file(path, password);
  if (!words) return fail(words.error());
  // The keys are derived again from the opened words.
  return wallet_from_words(words->view());
}


}  // namespace zuv::wallet
