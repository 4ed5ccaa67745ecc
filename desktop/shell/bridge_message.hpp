#pragma once
// The bridge between the page and the program, GUI-free: what one message of
// window.zuvHost.invoke holds, the commands the window answers, and the one
// envelope every answer travels in. The page's script posts
// JSON.stringify({cmd, args}); it gets back {"value": V} or {"error": "text"}
// and turns the second into a rejection with the plain text.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.hpp"

namespace zuv::desktop::shell {

// The arguments are not copied: they may hold a password, recovery words or
// the token, and the message is wiped as a whole once it has been read.
struct BridgeCall {
  std::string cmd;
  std::string_view args_json;  // the text of "args" exactly as the page wrote it, inside the
                               // message; "{}" when absent
};

// A message that is not such an object is refused with "malformed bridge
// message". The call's arguments point into `message`, which must outlive them.
[[nodiscard]] std::expected<BridgeCall, std::string> read_bridge_call(std::string_view message);

// In a wiping buffer, since a value may carry recovery words.
[[nodiscard]] SecretBytes value_envelope(std::string_view value_json);
[[nodiscard]] std::string error_envelope(std::string_view text);

enum class BridgeCommand : std::uint8_t {
  wallet_action,       // a wallet request, answered by the wallet core
  dialog_open,         // the native open-file dialog
  dialog_save,         // the native save-file dialog
  advance_idle_clock,  // test program only: moves the wallet core's clock
  unknown,
};

// Known commands by exact name; the clock command exists only in the test program.
[[nodiscard]] BridgeCommand bridge_command(std::string_view name, bool automation);
// The refusal of a command this window does not offer.
[[nodiscard]] std::string unknown_command_text(std::string_view name);

struct FileFilter {
  std::string name;                     // shown in the dialog
  std::vector<std::string> extensions;  // without the dot
};

struct DialogRequest {
  std::vector<FileFilter> filters;
  std::string suggested_name;  // save dialog only
};

// {"filters": [{"name": text, "extensions": [text, ...]}, ...], "default_name": text};
// both members optional, "default_name" only for the save dialog, nothing else.
[[nodiscard]] std::expected<DialogRequest, std::string> read_dialog_args(std::string_view args_json, bool save);

// {"seconds": whole number}
[[nodiscard]] std::expected<std::uint64_t, std::string> read_clock_args(std::string_view args_json);

}  // namespace zuv::desktop::shell
