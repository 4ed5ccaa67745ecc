#include "desktop/seam.hpp"

#include "desktop/data_folder.hpp"
#include "wallet/vault.hpp"

namespace zuv::desktop {

WalletSeam default_seam() {
  WalletSeam seam;
  seam.now = [] { return IdleClock::now(); };
  seam.data_folder = [] { return app_data_folder(); };
  seam.emit = [](std::string_view) {};
  seam.create_wallet = [](const std::string& path, std::string_view password,
                          std::optional<std::string_view> words) {
    return wallet::Account::create(path, password, words);
  };
  seam.open_wallet = [](const std::string& path, std::string_view password) {
    return wallet::Account::open(path, password);
  };
  seam.read_vault_file = [](const std::string& path, std::string_view password) {
    return wallet::read_vault_file(path, password);
  };
  seam.download = [](const wallet::NodeConnection& node) { return wallet::Account::download(node); };
  seam.submit = [](const wallet::NodeConnection& node, const Transaction& transaction) {
    return wallet::Account::submit(node, transaction);
  };
  return seam;
}

}  // namespace zuv::desktop
