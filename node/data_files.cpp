#include "node/data_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/file_io.hpp"

namespace zuv::node {

namespace {

constexpr const char* kForeignFile = "private database file owned by another user";

std::filesystem::path with_suffix(const std::filesystem::path& p, const char* suffix) {
  std::filesystem::path out = p;
  out += suffix;
  return out;
}

Result<void> claim(const struct stat& st, const std::filesystem::path& path, int fd) {
  if (st.st_uid != ::geteuid()) {
    Error e(kForeignFile);
    e.causes.push_back(path.string() + " belongs to user id " + std::to_string(st.st_uid));
    return fail(std::move(e));
  }
  if ((st.st_mode & 07777) != 0600) {
    const int rc = fd >= 0 ? ::fchmod(fd, 0600) : ::chmod(path.c_str(), 0600);
    if (rc != 0) return fail(os_error_text(errno));
  }
  return {};
}

}  // namespace

std::filesystem::path wal_path_for(const std::filesystem::path& db_path) { return with_suffix(db_path, "-wal"); }
std::filesystem::path shm_path_for(const std::filesystem::path& db_path) { return with_suffix(db_path, "-shm"); }

Result<void> claim_private_file(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  return claim(st, path, fd);
}

Result<void> claim_private_file_if_present(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(os_error_text(errno));
  }
  return claim(st, path, -1);
}

Result<void> prepare_private_database(const std::filesystem::path& db_path) {
  const int fd = ::open(db_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  auto claimed = claim_private_file(fd, db_path);
  ::close(fd);
  if (!claimed) return claimed;
  if (auto r = claim_private_file_if_present(wal_path_for(db_path)); !r) return r;
  return claim_private_file_if_present(shm_path_for(db_path));
}

}  // namespace zuv::node
