#pragma once
// Files that hold secrets or keys (vaults, viewing-key files, backups): created
// new and owner-only, never written over, and read through a size bound; and
// the owner-only folders they live in.
// POSIX here; a port to another system replaces file_io.cpp alone.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/secret.hpp"

namespace zuv {

// Writes `bytes` as a new owner-only (0600) file at `path`: a temporary file
// in the same folder (".zuv-new-" and 16 random hex digits, short enough
// for any folder that takes the file's own name) is written and synced,
// then hard-linked into place, which fails rather than replace anything;
// then the folder is synced. A
// failure leaves nothing at `path`. Where the file system has no hard links
// (FAT, exFAT), the file is created new at `path` itself (O_EXCL, O_NOFOLLOW,
// 0600), written, synced and removed on failure; only there can a crash
// leave a partial file behind. A failure to create the file or to put it
// in place is `creation_message` with the system's error as its cause (or,
// when `creation_message` is empty, the system's error alone); a failure to
// write or sync is the system's error. A path holding a NUL byte is refused
// before any system call.
Result<void> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes,
                            std::string_view creation_message = {});

// Opens `path` once, checks on the open handle that it is a regular file of at
// most `max_bytes` (else `oversize_message`, nothing read), then reads at most
// `max_bytes` + 1 bytes, so a file that grew meanwhile is refused too. A path
// holding a NUL byte is refused before any system call.
Result<SecretBytes> read_file_bounded(const std::string& path, std::size_t max_bytes,
                                      std::string_view oversize_message);

// Creates `folder` and its missing parents, each owner-only (0700) whatever
// the umask; folders that exist are left as they are. A part of the path that
// exists and is not a folder fails with the system's "Not a directory".
// Failures are the system's error text.
Result<void> make_private_folders(const std::filesystem::path& folder);

// The system's text for an errno value.
std::string os_error_text(int err);

}  // namespace zuv
