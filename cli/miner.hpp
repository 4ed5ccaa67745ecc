#pragma once
// The CPU miner of `zuv-private mine`: rounds against one node, nonce search
// on worker threads under a per-worker CPU share.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/command_line.hpp"
#include "common/error.hpp"
#include "core/records/records.hpp"

namespace zuv::cli {

using MonotonicTime = std::chrono::steady_clock::time_point;

// A round gives up its template after this many whole seconds.
inline constexpr std::int64_t kRoundSeconds = 30;

// Sum of the fees of a block's transactions; "fee statistics overflow" past 64 bits.
Result<std::uint64_t> sum_block_fees(const Block& block);

// Tries nonces start, start+stride, ... on its own copy of the template until
// one meets the proof of work, another worker found one, the round is 30 s
// old, or the nonce would overflow.
std::optional<Block> mine_worker(Block copy, std::uint64_t start_nonce, std::uint64_t stride, MonotonicTime t0,
                                 std::atomic<bool>& found, std::atomic<std::uint64_t>& hashes,
                                 std::uint64_t cpu_percent);

// Runs `threads` workers on the template; the first in index order that found
// a block wins. Returns after every worker has ended.
std::optional<Block> run_mining_workers(const Block& block_template, std::size_t threads, MonotonicTime t0,
                                        std::atomic<bool>& found, std::atomic<std::uint64_t>& hashes,
                                        std::uint64_t cpu_percent);

// "hashrate=%.2f accepted=%llu rejected=%d accepted_reward_atoms=%llu\n"
std::string mining_stats_line(double hashrate, std::uint64_t accepted, std::int32_t rejected,
                              std::uint64_t accepted_reward_atoms);

}  // namespace zuv::cli
