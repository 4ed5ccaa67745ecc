#pragma once
// The action circuit's verifying key as data, so every process has it at
// once instead of running keygen before its first verification. Generated
// into action_verifying_key.cpp by orchard/tools/action_verifying_key.cpp;
// the orchard tests compare it with a fresh keygen and the pinned digest.
#include <cstdint>
#include <span>

namespace zuv::orchard::circuit {

// The key in zk/key_encoding.hpp's layout.
std::span<const std::uint8_t> action_verifying_key_bytes();

// On which rows keygen's layout enables each selector: 2^k bits per
// selector in selector order, row 0 in the low bit of the first byte.
std::span<const std::uint8_t> action_selector_row_bits();

}  // namespace zuv::orchard::circuit
