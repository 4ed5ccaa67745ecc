#include "node/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "node/data_files.hpp"

namespace zuv::node {

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileLock> lock_file_exclusive(const std::filesystem::path& path) {
  // flock, not fcntl: a record lock would be dropped when any descriptor of
  // the file in this process is closed, and it does not exclude a second
  // open of the file within the same process.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  FileLock lock(fd);
  // Another user's lock file could be held by that user for ever.
  if (auto mine = claim_private_file(fd, path); !mine) return fail(mine.error());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Error e(std::strerror(errno));
    return fail(e.context("private database in use"));
  }
  return lock;
}

}  // namespace zuv::node
