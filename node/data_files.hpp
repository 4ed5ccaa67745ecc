#pragma once
// The node's files are its owner's alone: the folders it makes are 0700 and
// its database, the database's WAL and shared-memory companions and its
// lock file are 0600, whatever the umask.
//
// Another local user must not be able to steer them. A data folder that
// users other than us can add names to is refused before anything in it is
// opened: they could plant links that make us narrow (or write) a file of
// theirs choosing. Inside the folder every file is opened without following
// a symbolic link, and is checked and narrowed on the open descriptor, never
// again by name. A file of another user is refused too: whoever owns it
// could read every block past the token, hold the lock, or block writes by
// locking the shared memory.
// POSIX here; a port replaces data_files.cpp alone.
#include <filesystem>
#include <string>

#include "common/error.hpp"

namespace zuv::node {

// A descriptor that is closed when its owner goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Hands the descriptor over; this one then holds none.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The folder that holds the node's files, open and checked.
class DataFolder {
 public:
  // Opens `folder` (which must exist) by its path with every link resolved,
  // and refuses it when another user could add, replace or remove names in
  // it: a folder of another user (other than the system's) is "data folder
  // owned by another user"; one that its group or everyone may write is
  // "data folder writable by other users" unless it is ours and sticky (then
  // nobody else can move our files). The path and its owner or mode are the
  // cause.
  static Result<DataFolder> open(const std::filesystem::path& folder);

  // The folder's path with every link resolved; a file's path in it.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

  // Opens the file `name` in the folder read-write without following a link
  // (created 0600 when missing if `create`, never truncated) and claims it
  // (`claim_private_file`). Without `create`, a missing file is no
  // descriptor and no error. A link is "private database file is a symbolic
  // link" with the path as its cause.
  Result<OwnedFd> open_private_file(const std::string& name, bool create) const;

 private:
  DataFolder(OwnedFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  OwnedFd fd_;
  std::filesystem::path path_;
};

// The names SQLite gives the companions of a database in WAL mode.
std::string wal_name_for(const std::string& db_name);
std::string shm_name_for(const std::string& db_name);

// Checks the open file `fd` (named `path` in messages) and narrows it to
// 0600. Refused, each with the path as cause: a file of another user
// ("private database file owned by another user", its owner in the cause),
// anything but a regular file ("private database file is not a regular
// file"), and a file with a second name ("private database file has other
// links"), which could be a hard link to a file elsewhere that narrowing
// would change.
Result<void> claim_private_file(int fd, const std::filesystem::path& path);

// Creates the database file `db_name` in `folder` 0600 when it is missing
// and claims it and, where they exist, its WAL and shared-memory files.
// SQLite gives a database it creates 0644 whatever the umask, and gives its
// WAL and shared-memory files the mode of the database, so the database is
// made first.
Result<void> prepare_private_database(const DataFolder& folder, const std::string& db_name);

}  // namespace zuv::node
