#include "cli/view_key_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/hex.hpp"
#include "core/genesis.hpp"
#include "core/record_reader.hpp"
#include "wallet/file_io.hpp"

namespace zuv::cli {

std::string view_key_file_text(const orchard::FullViewingKey& fvk) {
  JsonValue file = JsonValue::object();
  file.set("fvk", to_hex(fvk.to_bytes()));
  file.set("network", std::string(CHAIN_NETWORK));
  return file.dump();
}

Result<void> write_view_key_file(const std::string& path, const orchard::FullViewingKey& fvk) {
  const std::string text = view_key_file_text(fvk);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(wallet::os_error_text(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(wallet::os_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(wallet::os_error_text(err));
  }
  if (::close(fd) != 0) return fail(wallet::os_error_text(errno));
  return {};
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
  auto bytes = wallet::read_file_bounded(path, kMaxViewKeyFileBytes, "oversized viewing key");
  if (!bytes) return fail(bytes.error());
  return parse_view_key_text(bytes->view());
}

}  // namespace zuv::cli
