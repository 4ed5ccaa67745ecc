#pragma once
// The encrypted wallet file: the recovery words under ChaCha20-Poly1305 with
// a key from Argon2id over the password, bound to the recorded v1 address.
// The file is written once and never rewritten.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/secret.hpp"
#include "core/records/records.hpp"
#include "wallet/wallet_keys.hpp"

namespace zuv::wallet {

inline constexpr std::size_t kMaxVaultBytes = 4096;
inline constexpr std::size_t kMinPasswordBytes = 12;

// Argon2id v0x13, 64 MiB, 3 passes, 1 lane, 32-byte output.
Result<SecretArray<32>> vault_kdf(std::string_view password, std::span<const std::uint8_t, 16> salt);

// Writes a new vault at `path` holding `words` (a restore) or 24 newly drawn
// words; gives its v1 address. Every check runs before the file system is
// touched, and nothing at `path` is ever replaced.
Result<std::string> create_vault(const std::string& path, std::string_view password,
                                 std::optional<std::string_view> words = std::nullopt);

// The record create_vault writes for `words` (words checked, fresh salt
// and nonce, key from the password).
Result<Vault> seal_vault(std::string_view words, std::string_view password);

// The words held by the file at `path`, after every check of open_vault.
Result<SecretBytes> read_vault_file(const std::string& path, std::string_view password);

// The checks and decryption of a vault file's bytes; a fresh copy of the words.
Result<SecretBytes> open_vault(std::string_view file_bytes, std::string_view password);

// open_vault on an already-read record (checks from the version on).
Result<SecretBytes> open_vault_record(const Vault& vault, std::string_view password);

// read_vault_file, then the keys of its words.
Result<WalletKeys> load_wallet(const std::string& path, std::string_view password);

// The file's exact bytes: pretty JSON, two-space indent, no final line feed.
std::string write_vault_json(const Vault& vault);

// Hexadecimal of either case, with the general decoder's messages
// ("Odd number of digits", "Invalid character 'g' at position 5").
Result<std::vector<std::uint8_t>> decode_vault_hex(std::string_view text);

}  // namespace zuv::wallet
