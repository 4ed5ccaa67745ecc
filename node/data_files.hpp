#pragma once
// The node's files are its owner's alone: the folders it makes are 0700 and
// its database, the database's WAL and shared-memory companions and its
// lock file are 0600, whatever the umask.
//
// Another local user must not be able to steer them. A data folder that
// users other than us can add names to is refused before anything in it is
// opened, sticky or not: they could plant links that make us narrow (or
// write) a file of their choosing, or make the database's companions first
// and have us write into files of theirs. Every folder on the way to it,
// links included, must be ours or the system's and closed to other writers
// unless sticky, or whoever can rename entries there could put another
// folder in its place between our checks and SQLite's opening by name; a
// link on the way must be ours or the system's too. A folder writable by a
// group counts as private when that group is its owner's alone (the user
// private groups of umask 002). Write granted by an access ACL counts as the
// mode does: a named user or group (after the mask) other than the owner,
// root, us or the owner's private group is another writer.
// Inside the folder every file is opened without following a symbolic link,
// and is checked on the open descriptor, never again by name. A file of
// another user is refused too: whoever owns it could read every block past
// the token, hold the lock, or block writes by locking the shared memory.
// So is a file that another user could have opened before the start (for
// writing, or at all where a read-only descriptor can hold a lock): no
// change of its mode takes such a descriptor away. SQLite opens the database
// and its companions by name; the files it then holds are compared with the
// ones checked.
// POSIX here; a port replaces data_files.cpp alone.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Who must not have been able to open one of the node's files, and what the
// user does about one that others could: a descriptor opened before the
// start outlives any change of mode, so the file is replaced, never used.
struct FileRule {
  // Read or write; otherwise write only.
  bool no_other_opener = false;
  std::string remedy;

  // The database, its WAL and its rollback journal: another user who may
  // write one could have opened it for writing. A copy into a new file takes
  // the database's place, with what its WAL or journal holds.
  static FileRule database(const std::filesystem::path& db_path);
  // The shared memory and the lock file: a read-only descriptor can take
  // their locks (the shared memory's stop every write). They hold nothing
  // that lasts and are removed, once no node uses the database.
  static FileRule shared_memory(const std::filesystem::path& shm_path);
  static FileRule lock(const std::filesystem::path& lock_path);
};

// How the data folder is opened.
struct DataFolderOptions {
  // Folders missing on the path are made 0700, each in a folder checked
  // before; otherwise a missing one is the system's error.
  bool make_missing = false;
  // The database's file name, for the examples of what to do instead.
  std::string db_name = "private-node.db";
};

// The folder that holds the node's files, open and checked.
class DataFolder {
 public:
  // Opens `folder` by its path, walking it from the root one name at a
  // time as the system resolves it, without letting the system follow a
  // link: each link met is read and its target walked in its place. Every
  // folder a name is looked up in (the folders that hold a link on the
  // path too) must not let another user add, replace or remove names:
  // "folder above the data folder owned by another user", or "folder above
  // the data folder writable by other users" unless it is sticky. A link of
  // another user (other than the system's) is "link on the data path owned
  // by another user": in a sticky folder its owner may re-point it; a link
  // whose target is missing, "dangling link on the data path", names the
  // link and its target. The folder itself: one of another user is "data
  // folder owned by another user"; one that others may write, sticky or
  // not, is "data folder writable by other users". Writable by a group of
  // its owner alone counts as private (`group_is_owners_alone`);
  // an access ACL's named entries count after its mask, and those for us
  // are the owner's. The path and its owner, its mode or the ACL's entries
  // are the first cause; the last says what to do, fitted to the folder: a
  // folder of one's own inside a sticky one, a data folder elsewhere for a
  // folder of another or of the system (`--db`, or `ZUV_DATA` with
  // scripts/run.sh), chmod or setfacl only for the user's own. An owner not
  // mapped into the process's user namespace (shown as the overflow id,
  // 65534) is said to be so, with the ways out, and refused all the same:
  // it could be root or anyone.
  static Result<DataFolder> open(const std::filesystem::path& folder, const DataFolderOptions& options = {});

  // The folder's path with every link resolved; a file's path in it.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

  // Opens the file `name` in the folder read-write without following a link
  // (created 0600 when missing if `create`, never truncated) and claims it
  // (`claim_private_file` under `rule`). Without `create`, a missing file is
  // no descriptor and no error. Whatever error the open meets, the refusal
  // names the file and, where the folder's entry shows it, what is wrong
  // with it: a link ("private database file is a symbolic link"), anything
  // but a regular file, a file of another user, a file with other links;
  // otherwise "cannot open private database file" with the path and the
  // system's reason.
  Result<OwnedFd> open_private_file(const std::string& name, bool create, const FileRule& rule) const;

  // Makes `name` 0600 when it is missing, only if it is missing (no link
  // followed); an existing one is opened and claimed as above. The new or
  // claimed file's descriptor.
  Result<OwnedFd> create_private_file(const std::string& name, const FileRule& rule) const;

  int fd() const { return fd_.get(); }

 private:
  DataFolder(OwnedFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  OwnedFd fd_;
  std::filesystem::path path_;
};

// The names SQLite gives the companions of a database in WAL mode.
std::string wal_name_for(const std::string& db_name);
std::string shm_name_for(const std::string& db_name);
std::string journal_name_for(const std::string& db_name);

// Checks the open file `fd` (named `path` in messages) and narrows it to
// 0600. Refused, each with the path as cause: a file of another user
// ("private database file owned by another user", its owner in the cause),
// anything but a regular file ("private database file is not a regular
// file"), a file with a second name ("private database file has other
// links"), which could be a hard link to a file elsewhere that narrowing
// would change, and a file whose mode or access ACL lets another user
// write it ("private database file writable by other users") or, under a
// rule with `no_other_opener`, read it ("private database file open to
// other users"): who may, then the rule's remedy. What is left to narrow
// is read by others of a file where that is allowed.
Result<void> claim_private_file(int fd, const std::filesystem::path& path, const FileRule& rule);

// A file as the kernel knows it, whatever its names.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};

// The text of /proc/self/uid_map; empty where there is none.
std::string read_uid_map();

// Whether the id `uid`, as the process sees it, is one of the ids `uid_map`
// maps into its user namespace (an empty map: no namespaces, every id is).
// The kernel shows an owner from outside the map as the overflow id.
bool uid_is_mapped(uid_t uid, std::string_view uid_map);

// What the user and group databases say about a folder's owner and group,
// as far as deciding whether the group is the owner's alone.
struct GroupFacts {
  std::optional<std::string> owner_name;  // none: the owner has no entry
  gid_t owner_primary_group = 0;
  std::optional<std::string> group_name;  // none: the group has no entry
  std::vector<std::string> group_members;  // as listed in the group database
  bool another_user_has_it_as_primary = false;
};

// The group database's and user database's facts for `owner` and `group`.
GroupFacts read_group_facts(uid_t owner, gid_t group);

// A user private group: named as its owner, the owner's primary group, no
// member listed but the owner, and no other user's primary group. Anything
// unknown counts as shared.
bool group_is_owners_alone(gid_t group, const GroupFacts& facts);

// The regular files this process holds open, noted when made, so that the
// ones opened since (by SQLite, during the database's open) can be told
// apart. The process must open no other files meanwhile; the node's start-up
// opens its store before it opens anything else.
class OpenFileWatch {
 public:
  OpenFileWatch();
  // Descriptor and file of each regular file the process holds now, and
  // whether it was opened since.
  struct Held {
    int fd;
    FileId file;
    bool opened_since;
  };
  std::vector<Held> held_now() const;

 private:
  std::set<std::pair<int, FileId>> before_;
};

// The database file as it was checked before SQLite opened it.
struct CheckedDatabase {
  FileId database;
  std::vector<FileId> companions;  // made or claimed before the open
};

// Creates the database file `db_name` in `folder` 0600 when it is missing
// and claims it. Its shared-memory file and, beside a database already in
// WAL mode, its WAL file are made the same way when missing (never by
// following a link, never where a name exists) and claimed when present;
// SQLite would take a WAL beside a database in the other journal mode as a
// switch to WAL mode, and removes one beside an empty database, then makes
// it anew when the journal mode is set. A leftover rollback journal is
// claimed as well. SQLite gives a database it creates 0644 whatever the
// umask, and gives its companions the mode of the database, so the database
// is made first.
Result<CheckedDatabase> prepare_private_database(const DataFolder& folder, const std::string& db_name);

// While it lives, SQLite's own opening, testing and removing of the
// database `db_name` and its companions (and its opening of the folder, to
// sync it) go through the folder's checked descriptor instead of the path,
// without following a link: a folder put in place of one on the way cannot
// lend SQLite its files. An existing file is handed to SQLite only if it is
// the checked database or a file made or claimed here, and is not of
// another user, a link, irregular or linked elsewhere (SQLite then fails to
// open it); a missing companion is made here, 0600, only where missing.
// Needed because SQLite, run as root, gives an existing WAL it opens the
// database's owner: once opened by name, a planted file could no longer be
// told from ours by its owner. Giving SQLite the folder as
// /proc/self/fd/N/db would not do: it resolves that link into the folder's
// path text, opens by the text (and refuses the link outright when told
// not to follow links).
class SqliteFileGuard {
 public:
  static Result<SqliteFileGuard> install(const DataFolder& folder, const std::string& db_name,
                                         const CheckedDatabase& checked);
  SqliteFileGuard() = default;  // guards nothing
  SqliteFileGuard(SqliteFileGuard&& o) noexcept : key_(std::move(o.key_)) { o.key_.clear(); }
  SqliteFileGuard& operator=(SqliteFileGuard&& o) noexcept;
  SqliteFileGuard(const SqliteFileGuard&) = delete;
  ~SqliteFileGuard();

  // The first file the guard kept from SQLite, and why, if any: SQLite
  // reports such a refusal only as "unable to open database file", or works
  // on with a read-only fallback.
  std::optional<Error> refusal() const;

 private:
  explicit SqliteFileGuard(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// Puts the guard's calls in place of SQLite's system calls, once per
// process; a path no guard covers goes to the system as before. Called
// before the process opens its first database.
void route_sqlite_file_calls();

// After SQLite opened the database (and, with `companions`, set WAL mode):
// every regular file opened since `watch` must be the database that was
// checked, or the WAL or shared-memory file that the folder names now,
// claimed as `claim_private_file` does (without narrowing); and the
// database (with `companions`, the WAL and shared-memory files too) must be
// held by the process, opened since or before (SQLite shares one
// shared-memory descriptor, and reuses closed ones, among the connections
// of a process). Otherwise "private database file replaced while opening",
// with the file as cause, or the claim's refusal.
Result<void> check_database_files_held(const DataFolder& folder, const std::string& db_name,
                                       const CheckedDatabase& checked, const OpenFileWatch& watch,
                                       bool companions);

}  // namespace zuv::node
