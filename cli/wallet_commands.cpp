#include "cli/wallet_commands.hpp"

#include "cli/dispatch.hpp"
#include "cli/terminal_prompt.hpp"
#include "cli/view_key_file.hpp"
#include "core/genesis.hpp"
#include "core/shielded_address.hpp"
#include "core/transparent_address.hpp"
#include "wallet/vault.hpp"

namespace zuv::cli {
namespace {

constexpr std::string_view kPasswordPrompt = "Wallet password: ";
constexpr std::string_view kWordsPrompt = "Recovery words (hidden): ";

Result<SecretBytes> new_password() {
  auto first = prompt_hidden(kPasswordPrompt);
  if (!first) return fail(first.error());
  auto second = prompt_hidden(kPasswordPrompt);
  if (!second) return fail(second.error());
  if (!(*first == *second)) return fail("password mismatch");
  return std::move(*first);
}

Result<wallet::WalletKeys> open_wallet(const std::string& file) {
  auto password = prompt_hidden(kPasswordPrompt);
  if (!password) return fail(password.error());
  return wallet::load_wallet(file, password->view());
}

Result<void> print_address(const wallet::WalletKeys& keys, std::uint32_t account, std::uint32_t index) {
  auto info = wallet_address_json(keys, account, index);
  if (!info) return fail(info.error());
  return print_result(*info);
}

// create and restore: write a new vault, open it again, show account 0.
Result<void> create_or_restore(const std::string& file, const SecretBytes* words) {
  auto password = new_password();
  if (!password) return fail(password.error());
  auto created = words ? wallet::create_vault(file, password->view(), words->view())
                       : wallet::create_vault(file, password->view());
  if (!created) return fail(created.error());
  auto keys = wallet::load_wallet(file, password->view());
  if (!keys) return fail(keys.error());
  return print_address(*keys, 0, 0);
}

Result<orchard::FullViewingKey> account_viewing_key(const wallet::WalletKeys& keys, std::uint32_t account) {
  auto sk = derive_spending_key(keys.secret.span(), account);
  if (!sk) return fail(sk.error());
  return orchard::FullViewingKey::from_spending_key(*sk);
}

struct Runner {
  Result<void> operator()(const Create& c) const {
    if (auto made = create_or_restore(c.file, nullptr); !made) return made;
    return write_stdout("Back up encrypted wallet and password; recovery words are never printed.\n");
  }
  Result<void> operator()(const Restore& r) const {
    auto words = prompt_hidden(kWordsPrompt);
    if (!words) return fail(words.error());
    return create_or_restore(r.file, &*words);
  }
  Result<void> operator()(const Address& a) const {
    auto keys = open_wallet(a.file);
    if (!keys) return fail(keys.error());
    return print_address(*keys, a.account, a.index);
  }
  Result<void> operator()(const ViewKey& v) const {
    auto keys = open_wallet(v.file);
    if (!keys) return fail(keys.error());
    auto fvk = account_viewing_key(*keys, v.account);
    if (!fvk) return fail(fvk.error());
    if (auto written = write_view_key_file(v.output, *fvk); !written) return written;
    return write_stdout("Viewing key saved locally; it reveals wallet activity but cannot authorize spending.\n");
  }
  Result<void> operator()(const Balance&) const { return fail("wallet balance is not part of this build yet"); }
  Result<void> operator()(const History&) const { return fail("wallet history is not part of this build yet"); }
  Result<void> operator()(const Shield&) const { return fail("wallet shield is not part of this build yet"); }
  Result<void> operator()(const Send&) const { return fail("wallet send is not part of this build yet"); }
  Result<void> operator()(const Unshield&) const { return fail("wallet unshield is not part of this build yet"); }
  Result<void> operator()(const Watch&) const { return fail("wallet watch is not part of this build yet"); }
};

}  // namespace

Result<JsonValue> wallet_address_json(const wallet::WalletKeys& keys, std::uint32_t account, std::uint32_t index) {
  auto sk = derive_spending_key(keys.secret.span(), account);
  if (!sk) return fail(sk.error());
  JsonValue info = JsonValue::object();
  info.set("account", account);
  info.set("address_index", index);
  info.set("network", std::string(CHAIN_NETWORK));
  info.set("shielded_address", shielded_address_at(*sk, index));
  info.set("transparent_mining_address", transparent_address_v2(keys.public_key));
  return info;
}

Result<void> run_wallet(const Wallet& command) { return std::visit(Runner{}, command); }

}  // namespace zuv::cli
