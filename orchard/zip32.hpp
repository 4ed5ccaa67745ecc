#pragma once
// Hierarchical derivation of spending keys from a wallet seed: the
// hardened-only tree whose master key is BLAKE2b-512 "ZcashIP32Orchard" of the
// seed, children derived with PRF^expand under the parent's chain code.
#include <array>
#include <cstdint>
#include <span>

#include "common/error.hpp"
#include "common/secret.hpp"
#include "orchard/keys.hpp"

namespace zuv::orchard {

inline constexpr std::uint32_t kHardened = 0x80000000u;

// A spending key with its chain code, as the two halves of one derivation
// step. Neither half is checked here; see the key-validity checks in zip32.cpp.
struct ChainedKey {
  SecretArray<32> sk;
  SecretArray<32> chain_code;
};

// Master key and chain code of a seed of 32 to 252 bytes.
Result<ChainedKey> zip32_master_raw(std::span<const std::uint8_t> seed);

// Hardened child `index` (which must have the top bit set).
Result<ChainedKey> zip32_child_raw(const ChainedKey& parent, std::uint32_t index);

inline constexpr const char* kInvalidSeedKey = "Seed produced invalid spending key.";
inline constexpr std::size_t kExtendedSpendingKeySize = 73;

// A node of the key tree with what its encoding records about its place.
struct ExtendedSpendingKey {
  std::uint8_t depth = 0;
  std::array<std::uint8_t, 4> parent_fvk_tag{};  // zero for the master key
  std::uint32_t child_index = 0;
  SecretArray<32> chain_code;
  SpendingKey sk;

  // depth || parent tag || I2LEOSP32(index) || chain code || sk.
  [[nodiscard]] SecretArray<kExtendedSpendingKeySize> to_bytes() const;
};

// The master key of a seed (32 to 252 bytes). Fails with kInvalidSeedKey when
// the key is unusable (see SpendingKey::from_bytes).
Result<ExtendedSpendingKey> zip32_master(std::span<const std::uint8_t> seed);

// Hardened child `index` (top bit set); kInvalidSeedKey when unusable.
Result<ExtendedSpendingKey> zip32_child(const ExtendedSpendingKey& parent, std::uint32_t index);

// The account key at m / 32' / coin_type' / account' (both below 2^31).
Result<SpendingKey> zip32_account_key(std::span<const std::uint8_t> seed, std::uint32_t coin_type,
                                      std::uint32_t account);

}  // namespace zuv::orchard
