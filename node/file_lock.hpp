#pragma once
// The exclusive, non-waiting lock over a whole file that keeps a second node
// off the same database. The lock lives as long as the handle; the system
// drops it when the holder ends, however it ends.
#include <filesystem>

#include "common/error.hpp"

namespace zuv::node {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return fd_ >= 0; }

 private:
  friend Result<FileLock> lock_file_exclusive(const std::filesystem::path& path);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Opens `path` read-write (created 0600 when missing, never truncated),
// refuses it when it belongs to another user, and takes the lock without
// waiting. An open failure is the system's error; a lock that someone else
// holds is "private database in use" with the system's reason as its cause.
Result<FileLock> lock_file_exclusive(const std::filesystem::path& path);

}  // namespace zuv::node
