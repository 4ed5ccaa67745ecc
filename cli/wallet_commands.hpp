#pragma once
// The `zuv-private wallet` subcommands: prompts on the terminal, the vault
// file, one wallet operation, one printed result.
#include "cli/command_line.hpp"
#include "common/error.hpp"
#include "core/json_value.hpp"
#include "wallet/wallet_keys.hpp"

namespace zuv::cli {

// {"account","address_index","network","shielded_address","transparent_mining_address"}
Result<JsonValue> wallet_address_json(const wallet::WalletKeys& keys, std::uint32_t account, std::uint32_t index);

Result<void> run_wallet(const Wallet& command);

}  // namespace zuv::cli
