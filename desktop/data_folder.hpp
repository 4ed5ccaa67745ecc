#pragma once
// The application's per-user data folder. What differs by operating system
// lives in data_folder_posix.cpp alone.
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace zuv::desktop {

// The reverse-domain identifier the data folder is named after. Changing it
// moves every user's wallets folder.
inline constexpr std::string_view kApplicationId = "dev.zuv.wallet";

// $XDG_DATA_HOME/<id>, or ~/.local/share/<id> when that is unset or not absolute.
// Not created here.
Result<std::filesystem::path> app_data_folder();

}  // namespace zuv::desktop
