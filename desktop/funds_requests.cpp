// balance, history, send, backup and recovery: slow work on a snapshot of the
// session, outside the state lock, committed by the generation counter.
#include <sodium.h>

#include "common/file_io.hpp"
#include "core/json/json_writer.hpp"
#include "desktop/messages.hpp"
#include "desktop/payment_request.hpp"
#include "desktop/requests.hpp"
#include "desktop/wallet_files.hpp"
#include "wallet/account.hpp"
#include "wallet/vault.hpp"

namespace zuv::desktop {
namespace {

std::unexpected<Error> refuse(std::string_view message) { return fail(std::string(message)); }

// The start shared by balance, history and send: the snapshot, the
// account's keys and the node's chain, downloaded and replayed.
struct Started {
  SessionSnapshot snapshot;
  wallet::Account account;
  wallet::FetchedChain chain;
};

Result<Started> start_with_chain(const WalletContext& context) {
  auto snapshot = unlocked_snapshot(context.state, context.seam.now);
  if (!snapshot) return fail(snapshot.error());
  auto account = wallet::Account::from_keys(snapshot->keys, snapshot->account);
  if (!account) return fail(account.error());
  auto chain = context.seam.download(NodeAccess(snapshot->node, snapshot->token).get());
  if (!chain) return fail(chain.error());
  return Started{std::move(*snapshot), std::move(*account), std::move(*chain)};
}

// Succeeds while the counter still reads `generation`.
Result<void> check_unchanged(const WalletContext& context, std::uint64_t generation) {
  auto inner = context.state->lock();
  if (!inner) return fail(damaged_state_error());
  if ((*inner)->session_generation != generation) return refuse(messages::kSessionChanged);
  return {};
}

// A snapshot for requests that use only its path (and generation): its
// copies of the keys and the token are wiped at once.
Result<SessionSnapshot> snapshot_without_secrets(const WalletContext& context) {
  auto snapshot = unlocked_snapshot(context.state, context.seam.now);
  if (!snapshot) return fail(snapshot.error());
  snapshot->keys = wallet::WalletKeys{};
  snapshot->token.clear();
  return snapshot;
}

}  // namespace

Result<JsonValue> balance_request(const WalletContext& context) {
  auto started = start_with_chain(context);
  if (!started) return fail(started.error());
  auto balance = started->account.balance(started->chain);
  if (!balance) return fail(balance.error());
  if (auto same = check_unchanged(context, started->snapshot.generation); !same) return fail(same.error());
  return balance->to_json_value();
}

Result<JsonValue> history_request(const WalletContext& context) {
  auto started = start_with_chain(context);
  if (!started) return fail(started.error());
  auto history = started->account.history(started->chain);
  if (!history) return fail(history.error());
  if (auto same = check_unchanged(context, started->snapshot.generation); !same) return fail(same.error());
  return wallet::history_to_json_value(*history);
}

Result<JsonValue> send_request(const WalletContext& context, const SendRequest& request) {
  auto started = start_with_chain(context);
  if (!started) return fail(started.error());
  auto recipient = read_payment_request(request.recipient, request.amount_atoms);
  if (!recipient) return fail(recipient.error());

  wallet::Payment payment{wallet::PaymentMode::private_, std::move(*recipient), request.amount_atoms,
                          request.fee_atoms};
  if (request.mode == "shield") {
    payment.mode = wallet::PaymentMode::shield;
  } else if (request.mode == "unshield") {
    payment.mode = wallet::PaymentMode::unshield;
  } else if (request.mode != "private") {
    return refuse(messages::kUnknownMode);
  }
  auto transaction = started->account.plan(started->chain, payment);
  if (!transaction) return fail(transaction.error());

  // Posted under the lock, so the session cannot end between the check and the post.
  auto inner = context.state->lock();
  if (!inner) return fail(damaged_state_error());
  if (!(*inner)->session || (*inner)->session_generation != started->snapshot.generation) {
    return refuse(messages::kLockedWhileSigning);
  }
  return context.seam.submit(NodeAccess(started->snapshot.node, started->snapshot.token).get(), *transaction);
}

Result<JsonValue> backup_request(const WalletContext& context, const BackupRequest& request) {
  auto snapshot = snapshot_without_secrets(context);
  if (!snapshot) return fail(snapshot.error());
  auto bytes = read_file_bounded(snapshot->path.string(), wallet::kMaxVaultBytes, "oversized wallet");
  if (!bytes) return fail(bytes.error());
  if (!has_wallet_extension(std::filesystem::path(request.destination))) return refuse(messages::kBackupExtension);
  // No creation message: a refusal reads as the system's own ("File exists").
  if (auto written = write_new_file(request.destination, bytes->span(), {}); !written) {
    return fail(written.error());
  }
  return JsonValue::object().set("saved", true);
}

Result<ReplyText> recovery_request(const WalletContext& context, const RecoveryRequest& request) {
  auto snapshot = snapshot_without_secrets(context);
  if (!snapshot) return fail(snapshot.error());
  auto words = context.seam.read_vault_file(snapshot->path.string(), request.password.view());
  if (!words) return fail(words.error());
  if (auto same = check_unchanged(context, snapshot->generation); !same) return fail(same.error());

  // Built straight into a wiping buffer: this reply is the only place the
  // words leave the program.
  std::string text;
  text.reserve(64 + messages::kRecoveryWarning.size() + 6 * words->size());
  text += "{\"warning\":";
  write_json_string(text, messages::kRecoveryWarning);
  text += ",\"words\":";
  write_json_string(text, words->view());
  text += "}";
  ReplyText reply(text);
  sodium_memzero(text.data(), text.capacity());
  return reply;
}

}  // namespace zuv::desktop
