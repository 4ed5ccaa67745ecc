#include "desktop/shell/bridge_message.hpp"

#include <utility>

#include "core/json/json_reader.hpp"
#include "core/json/json_value.hpp"
#include "core/json/record_reader.hpp"
#include "desktop/request.hpp"

namespace zuv::desktop::shell {
namespace {

constexpr std::string_view kMalformed = "malformed bridge message";

bool plain_extension(std::string_view ext) {
  if (ext.empty() || ext.size() > 16) return false;
  for (const char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

std::expected<BridgeCall, std::string> read_bridge_call(std::string_view message) {
  // Read in place: the arguments may carry a password, recovery words or the
  // token, so no value of the message is copied or decoded here (the members'
  // values are only checked, through buffers that are wiped); the command's
  // name is the one string taken out.
  const auto malformed = [] { return std::unexpected(std::string(kMalformed)); };
  auto members = read_object_members(message);
  if (!members) return malformed();
  BridgeCall call;
  bool have_cmd = false, have_args = false;
  for (const auto& m : *members) {
    if (m.key == "cmd") {
      JsonTextReader r(m.value);
      if (have_cmd || r.skip_white_space() != '"') return malformed();
      auto cmd = r.read_json_string();
      if (!cmd) return malformed();
      call.cmd = std::move(*cmd);
      have_cmd = true;
    } else if (m.key == "args") {
      if (have_args) return malformed();
      call.args_json = m.value;
      have_args = true;
    } else {
      return malformed();
    }
  }
  if (!have_cmd) return malformed();
  if (!have_args) call.args_json = "{}";
  return call;
}

SecretBytes value_envelope(std::string_view value_json) {
  constexpr std::string_view head = "{\"value\":";
  SecretBytes out;
  out.reserve(head.size() + value_json.size() + 1);
  out.append(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
  out.append(std::span(reinterpret_cast<const std::uint8_t*>(value_json.data()), value_json.size()));
  out.push_back('}');
  return out;
}

std::string error_envelope(std::string_view text) {
  return JsonValue::object().set("error", JsonValue(text)).dump();
}

BridgeCommand bridge_command(std::string_view name, bool automation) {
  if (name == "wallet_action") return BridgeCommand::wallet_action;
  if (name == "dialog_open") return BridgeCommand::dialog_open;
  if (name == "dialog_save") return BridgeCommand::dialog_save;
  if (automation && name == "advance_idle_clock") return BridgeCommand::advance_idle_clock;
  return BridgeCommand::unknown;
}

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not allowed";
}

std::expected<DialogRequest, std::string> read_dialog_args(std::string_view args_json, bool save) {
  const std::string bad = save ? "invalid args for command dialog_save" : "invalid args for command dialog_open";
  auto args = read_json_value(args_json);
  if (!args || !args->is_object()) return std::unexpected(bad);
  DialogRequest req;
  for (const auto& [key, value] : *args->as_object()) {
    if (key == "filters") {
      const auto* list = value.as_array();
      if (list == nullptr || list->size() > 8) return std::unexpected(bad);
      for (const auto& f : *list) {
        const auto* name = f.find("name");
        const auto* exts = f.find("extensions");
        if (!f.is_object() || f.as_object()->size() != 2 || name == nullptr || !name->as_string() ||
            name->as_string()->size() > 200 || exts == nullptr || !exts->as_array() || exts->as_array()->empty() ||
            exts->as_array()->size() > 8)
          return std::unexpected(bad);
        FileFilter filter{*name->as_string(), {}};
        for (const auto& e : *exts->as_array()) {
          if (!e.as_string() || !plain_extension(*e.as_string())) return std::unexpected(bad);
          filter.extensions.push_back(*e.as_string());
        }
        req.filters.push_back(std::move(filter));
      }
    } else if (save && key == "default_name") {
      const auto* name = value.as_string();
      // A bare file name: the dialog decides the folder.
      if (name == nullptr || name->size() > 255 || name->find('/') != std::string::npos ||
          name->find('\0') != std::string::npos)
        return std::unexpected(bad);
      req.suggested_name = *name;
    } else {
      return std::unexpected(bad);
    }
  }
  return req;
}

std::expected<std::uint64_t, std::string> read_clock_args(std::string_view args_json) {
  auto args = read_json_value(args_json);
  const JsonValue* seconds = args ? args->find("seconds") : nullptr;
  if (!args || !args->is_object() || args->as_object()->size() != 1 || seconds == nullptr || !seconds->as_u64())
    return std::unexpected(std::string("invalid args for command advance_idle_clock"));
  return *seconds->as_u64();
}

}  // namespace zuv::desktop::shell
