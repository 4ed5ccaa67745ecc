#include "cli/wallet_commands.hpp"

#include "cli/dispatch.hpp"
#include "cli/terminal_prompt.hpp"
#include "cli/view_key_file.hpp"
#include "wallet/account.hpp"

namespace zuv::cli {
namespace {

using wallet::Account;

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

Result<Account> open_account(const std::string& file, std::uint32_t account) {
  auto password = prompt_hidden(kPasswordPrompt);
  if (!password) return fail(password.error());
  return Account::open(file, password->view(), account);
}

// create and restore: write a new vault, open it again, show account 0.
Result<void> create_or_restore(const std::string& file, const SecretBytes* words) {
  auto password = new_password();
  if (!password) return fail(password.error());
  auto account = Account::create(file, password->view(),
                                 words != nullptr ? std::optional<std::string_view>(words->view()) : std::nullopt);
  if (!account) return fail(account.error());
  return print_result(account->address_info(0).to_json_value());
}

wallet::NodeConnection node_of(const Connection& connection) { return {connection.node, connection.token}; }

// The commands that read the chain: password, vault, the account's keys,
// then the node's chain.
struct OpenedAccount {
  Account account;
  wallet::FetchedChain chain;
};
Result<OpenedAccount> open_with_chain(const std::string& file, const Connection& connection) {
  auto account = open_account(file, connection.account);
  if (!account) return fail(account.error());
  auto chain = Account::download(node_of(connection));
  if (!chain) return fail(chain.error());
  return OpenedAccount{std::move(*account), std::move(*chain)};
}

Result<void> pay(const std::string& file, const Connection& connection, const wallet::Payment& payment) {
  auto opened = open_with_chain(file, connection);
  if (!opened) return fail(opened.error());
  auto tx = opened->account.plan(opened->chain, payment);
  if (!tx) return fail(tx.error());
  auto reply = Account::submit(node_of(connection), *tx);
  if (!reply) return fail(reply.error());
  return print_result(*reply);
}

constexpr wallet::PaymentMode payment_mode(PaymentKind kind) {
  switch (kind) {
    case PaymentKind::shield: return wallet::PaymentMode::shield;
    case PaymentKind::send: return wallet::PaymentMode::private_;
    case PaymentKind::unshield: return wallet::PaymentMode::unshield;
  }
  return wallet::PaymentMode::private_;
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
    auto account = open_account(a.file, a.account);
    if (!account) return fail(account.error());
    return print_result(account->address_info(a.index).to_json_value());
  }
  Result<void> operator()(const ViewKey& v) const {
    auto account = open_account(v.file, v.account);
    if (!account) return fail(account.error());
    if (auto written = write_view_key_file(v.output, account->viewing_key()); !written) return written;
    return write_stdout("Viewing key saved locally; it reveals wallet activity but cannot authorize spending.\n");
  }
  Result<void> operator()(const Balance& b) const {
    auto opened = open_with_chain(b.file, b.connection);
    if (!opened) return fail(opened.error());
    auto balance = opened->account.balance(opened->chain);
    if (!balance) return fail(balance.error());
    return print_result(balance->to_json_value());
  }
  Result<void> operator()(const History& h) const {
    auto opened = open_with_chain(h.file, h.connection);
    if (!opened) return fail(opened.error());
    auto history = opened->account.history(opened->chain);
    if (!history) return fail(history.error());
    return print_result(wallet::history_to_json_value(*history));
  }
  template <PaymentKind Kind>
  Result<void> operator()(const PaymentCommand<Kind>& p) const {
    return pay(p.file, p.connection, {payment_mode(Kind), p.to, p.amount_atoms, p.fee_atoms});
  }
  Result<void> operator()(const Watch& w) const {
    auto fvk = read_view_key_file(w.view_file);
    if (!fvk) return fail(fvk.error());
    auto chain = Account::download(node_of(w.connection));
    if (!chain) return fail(chain.error());
    auto balance = Account::watch_only(*fvk).balance(*chain);
    if (!balance) return fail(balance.error());
    return print_result(balance->to_json_value());
  }
};

}  // namespace

Result<void> run_wallet(const Wallet& command) { return std::visit(Runner{}, command); }

}  // namespace zuv::cli
