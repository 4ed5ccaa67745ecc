#pragma once
// The one fixed first block of the development chain.
#include "common/constants.hpp"
#include "core/records/records.hpp"

namespace zuv {

inline constexpr std::uint32_t BLOCK_VERSION = 2;
inline constexpr std::uint64_t GENESIS_TIMESTAMP = 1'793'210'400;  // 2026-10-28 18:00:00 UTC

// Built afresh on each call; never applied, so it pays nobody and adds no work.
[[nodiscard]] Block genesis_block();

}  // namespace zuv
