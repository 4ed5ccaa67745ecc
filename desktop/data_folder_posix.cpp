#include <cstdlib>

#include "desktop/data_folder.hpp"

namespace zuv::desktop {

Result<std::filesystem::path> app_data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / kApplicationId;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return fail("no home folder for the wallet data");
  return std::filesystem::path(home) / ".local" / "share" / kApplicationId;
}

}  // namespace zuv::desktop
