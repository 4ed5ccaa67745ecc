#include "desktop/wallet_files.hpp"

#include <system_error>

#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "desktop/text.hpp"

namespace zuv::desktop {

Result<std::filesystem::path> wallets_dir(const std::function<Result<std::filesystem::path>()>& data_folder) {
  auto base = data_folder();
  if (!base) return fail(base.error());
  std::filesystem::path folder = *base / "wallets";
  if (auto made = make_private_folders(folder); !made) return fail(made.error());
  return folder;
}

bool is_valid_wallet_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxWalletNameBytes) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool has_wallet_extension(const std::filesystem::path& path) {
  // extension() already leaves a leading dot alone (".wallet" has none).
  const std::string extension = path.extension().string();
  return extension.size() == kWalletExtension.size() + 1 && std::string_view(extension).substr(1) == kWalletExtension;
}

std::string wallet_display_name(const std::filesystem::path& path) {
  const std::string stem = path.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) return std::string(kWalletExtension);
  return stem;
}

Result<JsonValue> list_wallet_files(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return fail(ec.message());
  JsonValue list = JsonValue::array();
  // A failed step sets `ec` and ends the walk.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& entry = it->path();
    if (!has_wallet_extension(entry.filename())) continue;
    JsonValue item = JsonValue::object();
    item.set("name", wallet_display_name(entry.filename()));
    item.set("path", to_utf8_lossy(entry.string()));
    list.push(std::move(item));
  }
  if (ec) return fail(ec.message());
  return list;
}

}  // namespace zuv::desktop
