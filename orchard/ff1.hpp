#pragma once
// FF1 format-preserving encryption (NIST SP 800-38G) with AES-256, used to
// turn a diversifier index into a diversifier: a keyed permutation of 88-bit
// strings, so consecutive indices give unlinkable diversifiers.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace zuv::orchard {

// Encrypts a numeral string (each digit < radix, most significant first).
// Supports what the 128-bit arithmetic here can hold: radix in 2..2^16,
// 2 <= digits.size(), radix^ceil(n/2) < 2^64 and a PRF output of at most
// 16 bytes. Fails on inputs outside that range.
Result<std::vector<std::uint16_t>> ff1_aes256_encrypt(std::span<const std::uint8_t, 32> key, std::uint32_t radix,
                                                      std::span<const std::uint8_t> tweak,
                                                      std::span<const std::uint16_t> digits);

// The diversifier permutation: FF1-AES-256 with radix 2 and an empty tweak
// over the 88 bits of `index`, taken least significant bit of byte 0 first,
// written back the same way.
std::array<std::uint8_t, 11> ff1_diversifier(std::span<const std::uint8_t, 32> dk,
                                             std::span<const std::uint8_t, 11> index);

}  // namespace zuv::orchard
