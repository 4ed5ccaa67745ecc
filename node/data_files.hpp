#pragma once
// The node's files are its owner's alone: the folders it makes are 0700 and
// its database, the database's WAL and shared-memory companions and its
// lock file are 0600, whatever the umask. A file of these that belongs to
// another user is refused: whoever owns it could read every block past the
// token, hold the lock, or block writes by locking the shared memory.
// POSIX here; a port replaces data_files.cpp alone.
#include <filesystem>

#include "common/error.hpp"

namespace zuv::node {

// The names SQLite gives the companions of a database in WAL mode.
std::filesystem::path wal_path_for(const std::filesystem::path& db_path);
std::filesystem::path shm_path_for(const std::filesystem::path& db_path);

// Checks the open file `fd` (named `path` in messages): a file of another
// user is refused with "private database file owned by another user" (the
// path and owner as its cause); a file of ours is narrowed to 0600.
Result<void> claim_private_file(int fd, const std::filesystem::path& path);

// The same for a file that may not exist yet (the WAL and shared-memory
// files, which SQLite opens itself): nothing to do when it is missing.
Result<void> claim_private_file_if_present(const std::filesystem::path& path);

// Creates the database file 0600 when it is missing and claims it. SQLite
// gives a database it creates 0644 whatever the umask, and gives its WAL and
// shared-memory files the mode of the database, so the database is made
// first.
Result<void> prepare_private_database(const std::filesystem::path& db_path);

}  // namespace zuv::node
