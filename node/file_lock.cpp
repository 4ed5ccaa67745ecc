#include "node/file_lock.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zuv::node {

namespace {

// A process's real user id and command name as /proc shows them.
std::optional<std::pair<uid_t, std::string>> process_owner(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream status(dir + "/status");
  std::optional<uid_t> uid;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      unsigned long value = 0;
      if (fields >> value) uid = static_cast<uid_t>(value);
      break;
    }
  }
  if (!uid) return std::nullopt;
  std::ifstream comm_file(dir + "/comm");
  std::string comm;
  std::getline(comm_file, comm);
  return std::make_pair(*uid, comm);
}

}  // namespace

std::optional<pid_t> flock_holder(std::string_view proc_locks, dev_t device, ino_t inode) {
  std::istringstream lines{std::string(proc_locks)};
  for (std::string line; std::getline(lines, line);) {
    // "1: FLOCK  ADVISORY  WRITE 16950 fe:00:5341260 0 EOF"; a waiter's
    // line has "->" after the number.
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind) || kind == "->" || kind != "FLOCK") continue;
    if (!(fields >> mode >> access >> pid >> file)) continue;
    unsigned major_id = 0, minor_id = 0;
    unsigned long long ino = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &major_id, &minor_id, &ino) != 3) continue;
    if (ino != inode || major_id != major(device) || minor_id != minor(device)) continue;
    char* end = nullptr;
    const long value = std::strtol(pid.c_str(), &end, 10);
    // A holder outside this process's pid namespace shows as 0 or -1.
    if (end == pid.c_str() || *end != '\0' || value <= 0) return std::nullopt;
    return static_cast<pid_t>(value);
  }
  return std::nullopt;
}

Result<FileLock> lock_file_exclusive(const DataFolder& folder, const std::string& name) {
  // Another user's lock file could be held by that user for ever, and a link
  // would lock (and narrow) some other file: both are refused on opening,
  // and so is one that another user could open, read-only even.
  const std::filesystem::path path = folder.file(name);
  auto fd = folder.open_private_file(name, true, FileRule::lock(path));
  if (!fd) return fail(fd.error());
  // flock, not fcntl: a record lock would be dropped when any descriptor of
  // the file in this process is closed, and it does not exclude a second
  // open of the file within the same process.
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    Error e = Error(std::strerror(errno)).context("private database in use");
    struct stat st {};
    std::optional<pid_t> pid;
    if (::fstat(fd->get(), &st) == 0) {
      std::ifstream locks("/proc/locks");
      std::ostringstream text;
      text << locks.rdbuf();
      pid = flock_holder(text.str(), st.st_dev, st.st_ino);
    }
    const auto owner = pid ? process_owner(*pid) : std::nullopt;
    if (!pid) {
      e.causes.push_back(path.string() + " is held by a process this system does not name");
    } else if (!owner) {
      e.causes.push_back(path.string() + " is held by process " + std::to_string(*pid));
    } else {
      e.causes.push_back(path.string() + " is held by process " + std::to_string(*pid) +
                         (owner->second.empty() ? "" : " (" + owner->second + ")") + " of user id " +
                         std::to_string(owner->first));
    }
    if (owner && owner->first != ::geteuid()) {
      e.causes.push_back("another user may hold it for ever: remove it, with no node of yours running on the "
                         "database (the node makes it anew): rm " +
                         path.string());
    } else {
      e.causes.push_back("stop the node that holds it, or give this one a data folder of its own (--db, or "
                         "ZUV_DATA with scripts/run.sh)");
    }
    return fail(std::move(e));
  }
  return FileLock(std::move(*fd));
}

}  // namespace zuv::node
