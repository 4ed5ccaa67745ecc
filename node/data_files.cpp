#include "node/data_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "common/file_io.hpp"

namespace zuv::node {

namespace {

constexpr const char* kForeignFile = "private database file owned by another user";

Error with_cause(const char* message, std::string cause) {
  Error e(message);
  e.causes.push_back(std::move(cause));
  return e;
}

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

Result<void> check_folder(const struct stat& st, const std::filesystem::path& path) {
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  const bool ours = st.st_uid == ::geteuid();
  // The system's own folders are trusted as the system is.
  if (!ours && st.st_uid != 0) {
    return fail(with_cause("data folder owned by another user",
                           path.string() + " belongs to user id " + std::to_string(st.st_uid)));
  }
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // In a sticky folder of ours nobody else can rename or remove our names;
  // what others may still make there is refused file by file.
  const bool sticky_ours = ours && (st.st_mode & S_ISVTX) != 0;
  if (others_write && !sticky_ours) {
    return fail(with_cause("data folder writable by other users", path.string() + " has mode " + octal_mode(st.st_mode)));
  }
  return {};
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<DataFolder> DataFolder::open(const std::filesystem::path& folder) {
  // Links the user chose on the way to the folder are followed here, once;
  // from here on nothing is followed (SQLite, told not to, refuses a path
  // with any link in it).
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(folder.empty() ? "." : folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  OwnedFd fd(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.open()) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (auto checked = check_folder(st, resolved); !checked) return fail(checked.error());
  return DataFolder(std::move(fd), std::move(resolved));
}

Result<OwnedFd> DataFolder::open_private_file(const std::string& name, bool create) const {
  const std::filesystem::path path = file(name);
  // O_NONBLOCK: a FIFO planted under the name must not hang the open; it is
  // refused as no regular file.
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
  OwnedFd fd(::openat(fd_.get(), name.c_str(), flags, 0600));
  if (!fd.open()) {
    const int err = errno;
    if (err == ELOOP) return fail(with_cause("private database file is a symbolic link", path.string()));
    if (err == ENOENT && !create) return OwnedFd();
    return fail(os_error_text(err));
  }
  if (auto claimed = claim_private_file(fd.get(), path); !claimed) return fail(claimed.error());
  return fd;
}

std::string wal_name_for(const std::string& db_name) { return db_name + "-wal"; }
std::string shm_name_for(const std::string& db_name) { return db_name + "-shm"; }

Result<void> claim_private_file(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  if (st.st_uid != ::geteuid()) {
    return fail(with_cause(kForeignFile, path.string() + " belongs to user id " + std::to_string(st.st_uid)));
  }
  if (!S_ISREG(st.st_mode)) return fail(with_cause("private database file is not a regular file", path.string()));
  if (st.st_nlink != 1) {
    return fail(with_cause("private database file has other links",
                           path.string() + " has " + std::to_string(st.st_nlink) + " names"));
  }
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) return fail(os_error_text(errno));
  return {};
}

Result<void> prepare_private_database(const DataFolder& folder, const std::string& db_name) {
  if (auto db = folder.open_private_file(db_name, true); !db) return fail(db.error());
  for (const std::string& companion : {wal_name_for(db_name), shm_name_for(db_name)}) {
    if (auto f = folder.open_private_file(companion, false); !f) return fail(f.error());
  }
  return {};
}

}  // namespace zuv::node
