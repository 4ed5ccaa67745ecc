#include "cli/view_key_file.hpp"

#include "common/file_io.hpp"
#include "common/hex.hpp"
#include "core/consensus/genesis.hpp"
#include "core/json/record_reader.hpp"

namespace zuv::cli {

std::string view_key_file_text(const orchard::FullViewingKey& fvk) {
  JsonValue file = JsonValue::object();
  file.set("fvk", to_hex(fvk.to_bytes()));
  file.set("network", std::string(CHAIN_NETWORK));
  return file.dump();
}

Result<void> write_view_key_file(const std::string& path, const orchard::FullViewingKey& fvk) {
  const std::string text = view_key_file_text(fvk);
  return write_new_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<orchard::FullViewingKey> parse_view_key_text(std::string_view text) {
  auto value = read_json_value(text, JsonSource::text);
  if (!value) return fail(value.error().text());
  const JsonValue* network = value->find("network");
  if (network == nullptr || network->as_string() == nullptr || *network->as_string() != CHAIN_NETWORK)
    return fail("view key network mismatch");
  const JsonValue* fvk = value->find("fvk");
  if (fvk == nullptr || fvk->as_string() == nullptr) return fail("missing viewing key");
  auto bytes = decode_hex_reporting(*fvk->as_string());
  if (!bytes) return fail(bytes.error());
  if (bytes->size() != orchard::kFullViewingKeySize) return fail("view key length");
  auto key = orchard::FullViewingKey::from_bytes(std::span<const std::uint8_t, orchard::kFullViewingKeySize>(
      bytes->data(), orchard::kFullViewingKeySize));
  if (!key) return fail("invalid viewing key");
  return std::move(*key);
}

Result<orchard::FullViewingKey> read_view_key_file(const std::string& path) {
  auto bytes = read_file_bounded(path, kMaxViewKeyFileBytes, "oversized viewing key");
  if (!bytes) return fail(bytes.error());
  return parse_view_key_text(bytes->view());
}

}  // namespace zuv::cli
