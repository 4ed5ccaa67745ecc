#pragma once
// Version-2 transparent addresses: "zuvdev2", the hex Ed25519 public key and
// an 8-digit checksum bound to the network name. The text itself is the key
// of an account, so its exact form is consensus.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace zuv {

inline constexpr std::string_view TRANSPARENT_ADDRESS_PREFIX = "zuvdev2";
inline constexpr std::size_t TRANSPARENT_ADDRESS_LENGTH = 79;

// The 79-character address of an Ed25519 public key.
[[nodiscard]] std::string transparent_address_v2(std::span<const std::uint8_t, 32> public_key);

// Succeeds for a well-formed address of a usable key with the right checksum;
// callers keep the text itself.
[[nodiscard]] Result<void> parse_transparent_address_v2(std::string_view text);

// Whether 32 bytes decode as an Ed25519 public key ("signature error" if not).
[[nodiscard]] Result<void> check_ed25519_public_key(std::span<const std::uint8_t, 32> public_key);

}  // namespace zuv
