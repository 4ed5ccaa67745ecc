#pragma once
// The exclusive, non-waiting lock over a whole file that keeps a second node
// off the same database. The lock lives as long as the handle; the system
// drops it when the holder ends, however it ends.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "node/data_files.hpp"

namespace zuv::node {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  bool held() const { return fd_.open(); }

 private:
  friend Result<FileLock> lock_file_exclusive(const DataFolder& folder, const std::string& name);
  explicit FileLock(OwnedFd fd) : fd_(std::move(fd)) {}
  OwnedFd fd_;
};

// Opens the file `name` in `folder` as the folder's private files are opened
// (created 0600 when missing, never truncated, never through a link, refused
// when it belongs to another user or another user could open it) and takes
// the lock without waiting. An open failure is the system's error or the
// refusal; a lock that someone else holds is "private database in use" with
// the system's reason as its first cause, then the file and its holder as
// far as the system shows them (its process, command and user), then what
// to do.
Result<FileLock> lock_file_exclusive(const DataFolder& folder, const std::string& name);

// The process that holds a whole-file lock (flock) on the file `inode` of
// `device`, by the system's list of locks (/proc/locks); none when the list
// names none, or only one outside this process's pid namespace.
std::optional<pid_t> flock_holder(std::string_view proc_locks, dev_t device, ino_t inode);

}  // namespace zuv::node
