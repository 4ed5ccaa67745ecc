#pragma once
// A wallet's Orchard spending keys and its shielded address texts: Bech32m
// under "zuvshielddev" over the 43-byte raw address.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "orchard/address.hpp"
#include "orchard/keys.hpp"

namespace zuv {

inline constexpr std::string_view SHIELDED_ADDRESS_HRP = "zuvshielddev";

// The account's spending key (m / 32' / 1' / account') from the wallet secret.
[[nodiscard]] Result<orchard::SpendingKey> derive_spending_key(std::span<const std::uint8_t, 32> wallet_secret,
                                                                std::uint32_t account);

// The external-scope address at diversifier index `index`, as text.
[[nodiscard]] std::string shielded_address_at(const orchard::SpendingKey& key, std::uint32_t index);

[[nodiscard]] std::string encode_shielded_address(const orchard::Address& address);

[[nodiscard]] Result<orchard::Address> parse_shielded_address(std::string_view text);

}  // namespace zuv
