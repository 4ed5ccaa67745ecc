#pragma once
// The key form a vault file records: one Ed25519 signing key whose 32-byte
// secret (the wallet secret) comes from the recovery words, and the older
// "zuvdev1" address form written into vault files.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/secret.hpp"

namespace zuv::wallet {

inline constexpr std::string_view kVaultNetwork = "zuv-devnet-1";

struct WalletKeys {
  SecretArray<32> secret;                     // the wallet secret, also the Ed25519 seed
  std::array<std::uint8_t, 32> public_key{};  // compressed Edwards point

  // Full libsodium signing key (seed || public key), for signing only.
  SecretArray<64> signing_key() const;
};

// NFKD, strict English mnemonic parse, BIP-39 seed with an empty passphrase,
// SHA-256("ZUV/DEVNET/WALLET/1" || seed), then the Ed25519 key pair.
Result<WalletKeys> wallet_from_words(std::string_view words);

// "zuvdev1" + 64 hex digits of the public key + 8 hex digits of
// SHA-256("zuv-devnet-1:" + those digits).
std::string address_v1(const WalletKeys& keys);

}  // namespace zuv::wallet
