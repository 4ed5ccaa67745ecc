#pragma once
// Bech32m text (checksummed base-32 under a human-readable part), as the
// shielded address uses it. Encoding always writes lowercase.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace zuv {

struct Bech32mDecoded {
  std::string hrp;                  // as written (either case)
  std::vector<std::uint8_t> data;   // 5-bit values, checksum removed
};

// 5-bit groups of `bytes`, most significant bit first, the last group padded with zeros.
std::vector<std::uint8_t> bytes_to_5bit(std::span<const std::uint8_t> bytes);

// Bytes from 5-bit groups; trailing bits that do not fill a byte are dropped unchecked.
std::vector<std::uint8_t> bytes_from_5bit(std::span<const std::uint8_t> groups);

// `hrp` must be a valid lowercase human-readable part; `groups` are 5-bit values.
std::string bech32m_encode(std::string_view hrp, std::span<const std::uint8_t> groups);

// Refuses with "parse failed" (characters, case, separator, human-readable part)
// or "invalid checksum" (length, checksum); the detail is the error's cause.
Result<Bech32mDecoded> bech32m_decode(std::string_view text);

}  // namespace zuv
