#pragma once
// Carrying out each `wallet_action` request against the shared state. Every
// function here runs on a request worker; the first step common to all of
// them (the idle check) is `handle_wallet_request`'s.
#include <string>

#include "common/error.hpp"
#include "common/secret.hpp"
#include "core/json/json_value.hpp"
#include "desktop/request.hpp"
#include "desktop/seam.hpp"
#include "desktop/wallet_state.hpp"

namespace zuv::desktop {

// What every request reaches: the shared state and the seam.
struct WalletContext {
  WalletState state;
  WalletSeam seam;
};

// A reply as compact JSON. Kept in a wiping buffer because the recovery
// reply carries the recovery words.
using ReplyText = SecretBytes;

ReplyText reply_text(const JsonValue& value);

// The common first step (idle check, "wallet-locked" after the lock is
// released), then the action. The error's message is the rejection text.
Result<ReplyText> handle_wallet_request(const WalletContext& context, Request request);

// handle_wallet_request, with any exception from it answered as
// "Cüzdan işlemi tamamlanamadı"; the outcome as reply or rejection text.
std::expected<ReplyText, std::string> run_wallet_request(const WalletContext& context, Request request);

// The session reply built from the locked state: the locked form, or the
// session's account, address index, file name and both addresses.
Result<JsonValue> session_info(const WalletInner& inner);

// One action each (the common step has run).
Result<JsonValue> session_request(const WalletContext& context);
Result<JsonValue> list_request(const WalletContext& context);
Result<JsonValue> lock_request(const WalletContext& context);
Result<JsonValue> create_request(const WalletContext& context, const CreateRequest& request);
Result<JsonValue> unlock_request(const WalletContext& context, const UnlockRequest& request);
Result<JsonValue> configure_request(const WalletContext& context, ConfigureRequest& request);
Result<JsonValue> account_request(const WalletContext& context, const AccountRequest& request);
Result<JsonValue> receive_request(const WalletContext& context, const ReceiveRequest& request);
Result<JsonValue> balance_request(const WalletContext& context);
Result<JsonValue> history_request(const WalletContext& context);
Result<JsonValue> send_request(const WalletContext& context, const SendRequest& request);
Result<JsonValue> backup_request(const WalletContext& context, const BackupRequest& request);
Result<ReplyText> recovery_request(const WalletContext& context, const RecoveryRequest& request);

// The configure rule for tokens: at least 32 bytes and no white-space character.
bool is_acceptable_token(std::string_view token);

}  // namespace zuv::desktop
