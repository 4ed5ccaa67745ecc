#pragma once
// Wallet files in the program's data folder: the wallets folder, the rule for
// wallet names, the ".wallet" extension rule and the names shown for files.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "core/json/json_value.hpp"

namespace zuv::desktop {

inline constexpr std::string_view kWalletExtension = "wallet";
inline constexpr std::size_t kMaxWalletNameBytes = 40;

// <data folder>/wallets, created (owner-only, with its parents) on every call.
Result<std::filesystem::path> wallets_dir(const std::function<Result<std::filesystem::path>()>& data_folder);

// 1 to 40 bytes of ASCII letters, digits, "-" and "_".
bool is_valid_wallet_name(std::string_view name);

// Whether the file name's last extension (after its last dot, a leading dot
// not counting) is exactly "wallet" in valid UTF-8.
bool has_wallet_extension(const std::filesystem::path& path);

// The file name without its last extension, or "wallet" when there is none
// or it is not valid UTF-8.
std::string wallet_display_name(const std::filesystem::path& path);

// The entries of `folder` with the wallet extension, in the order the system
// gives them, as [{"name", "path"}]; paths in UTF-8 with invalid sequences
// replaced. Any error opening or reading the folder fails the whole listing.
Result<JsonValue> list_wallet_files(const std::filesystem::path& folder);

}  // namespace zuv::desktop
