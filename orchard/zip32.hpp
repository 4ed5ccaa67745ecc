#pragma once
// Hierarchical derivation of spending keys from a wallet seed: the
// hardened-only tree whose master key is BLAKE2b-512 "ZcashIP32Orchard" of the
// seed, children derived with PRF^expand under the parent's chain code.
#include <array>
#include <cstdint>
#include <span>

#include "common/error.hpp"
#include "common/secret.hpp"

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

}  // namespace zuv::orchard
