#include "node/file_lock.hpp"

#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace zuv::node {

Result<FileLock> lock_file_exclusive(const DataFolder& folder, const std::string& name) {
  // Another user's lock file could be held by that user for ever, and a link
  // would lock (and narrow) some other file: both are refused on opening.
  auto fd = folder.open_private_file(name, true);
  if (!fd) return fail(fd.error());
  // flock, not fcntl: a record lock would be dropped when any descriptor of
  // the file in this process is closed, and it does not exclude a second
  // open of the file within the same process.
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    Error e(std::strerror(errno));
    return fail(e.context("private database in use"));
  }
  return FileLock(std::move(*fd));
}

}  // namespace zuv::node
