#pragma once
// Fixed limits and amounts of the consensus rules (amounts in atoms).
#include <cstdint>

namespace zuv {

inline constexpr std::uint64_t MAX_BLOCK_HEIGHT = 8191;  // a chain holds at most 8192 blocks
inline constexpr std::uint64_t MAX_CHAIN_BLOCKS = MAX_BLOCK_HEIGHT + 1;
inline constexpr std::size_t MAX_BLOCK_TRANSACTIONS = 8;
inline constexpr std::size_t MAX_BLOCK_JSON_BYTES = 1'048'576;
inline constexpr std::uint64_t TIMESTAMP_WINDOW_SECONDS = 7200;
inline constexpr std::uint64_t RETARGET_INTERVAL_BLOCKS = 10;
inline constexpr std::uint64_t TARGET_BLOCK_SECONDS = 120;
inline constexpr std::uint64_t MAX_DIFFICULTY = 1'000'000;
inline constexpr std::uint64_t BLOCK_SUBSIDY_ATOMS = 998'174'766;
inline constexpr std::uint64_t MAX_SUPPLY_ATOMS = 2'100'000'000'000'000;
inline constexpr std::uint64_t PAYOUT_MATURITY_BLOCKS = 10;

}  // namespace zuv
