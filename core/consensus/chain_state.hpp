#pragma once
// Everything the chain's history decides: transparent accounts, the shielded
// pool, the issued supply, maturing miner payouts and the cumulative work.
// Copies share structure, so a private copy per block or transaction is cheap.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/u128.hpp"
#include "core/consensus/consensus_constants.hpp"
#include "core/consensus/persistent.hpp"
#include "core/consensus/shielded_pool.hpp"
#include "core/records/records.hpp"

namespace zuv {

struct TransparentAccount {
  std::uint64_t balance = 0;  // mature, spendable now
  std::uint64_t nonce = 0;    // shielding transactions funded so far

  bool operator==(const TransparentAccount&) const = default;
};

struct PendingPayout {
  std::string address;  // the block's miner text
  std::uint64_t amount = 0;

  bool operator==(const PendingPayout&) const = default;
};

struct ChainState {
  PersistentMap<std::string, TransparentAccount> accounts;  // by address text
  ShieldedPool pool = empty_pool_state();
  std::uint64_t issued = 0;
  // Keyed by the height whose block credits them.
  std::map<std::uint64_t, std::vector<PendingPayout>> pending_payouts;
  U128 work;

  bool operator==(const ChainState&) const = default;
};

// The difficulty the block after `chain` (at least the genesis block) must carry.
[[nodiscard]] std::uint64_t expected_difficulty(std::span<const Block> chain);

// Adds `amount` to the account, creating it. May leave `state` partly changed
// on error: call it only on a scratch copy.
[[nodiscard]] Result<void> credit_account(ChainState& state, std::string_view address, std::uint64_t amount);

// Balances + pending payouts + pool value == issued <= cap.
[[nodiscard]] Result<void> check_supply_conservation(const ChainState& state);

}  // namespace zuv
