#include "node/data_files.hpp"

#include <acl/libacl.h>
#include <dirent.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <type_traits>

#include "common/file_io.hpp"

namespace zuv::node {

namespace {

constexpr const char* kForeignFile = "private database file owned by another user";
constexpr const char* kLinkFile = "private database file is a symbolic link";
constexpr const char* kNotRegular = "private database file is not a regular file";
constexpr const char* kOtherLinks = "private database file has other links";
constexpr const char* kReplaced = "private database file replaced while opening";
constexpr const char* kWritableFile = "private database file writable by other users";
constexpr const char* kOpenFile = "private database file open to other users";

// Folders above the data folder are only looked at (O_PATH needs no read
// permission on them); the data folder itself is opened for reading.
#ifdef O_PATH
constexpr int kLookOnly = O_PATH;
#else
constexpr int kLookOnly = O_RDONLY;
#endif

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

FileId id_of(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

// A user's or group's name from the system's databases, if it has one.
std::optional<std::string> user_name(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return std::nullopt;
}

std::optional<std::string> group_name(gid_t gid) {
  std::vector<char> buffer(16384);
  struct group gr {};
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->gr_name;
  return std::nullopt;
}

struct AclDeleter {
  void operator()(void* p) const { ::acl_free(p); }
};

// What another user must not be able to do with a folder or a file: add or
// change names in it, or write it; or open it at all.
enum class Access { write, open };

struct Grant {
  bool read = false;
  bool write = false;
  bool allows(Access access) const { return write || (access == Access::open && read); }
};

// The access ACL's entries that the mode does not show, each after the
// mask; none when the ACL holds only those, or the file system keeps no
// ACLs.
struct AccessAcl {
  Grant owning_group;  // its group entry: with an ACL the mode's group bits are the mask
  struct Named {
    bool user;  // a named user, else a named group
    std::uint32_t id;
    Grant grant;
  };
  std::vector<Named> named;
};

// Read on the descriptor: a look-only one (O_PATH) has no extended
// attributes of its own, so the kernel's link to it stands in, which names
// the same folder whatever happens to its path.
Result<std::optional<AccessAcl>> read_access_acl(int fd, const std::filesystem::path& path) {
  std::unique_ptr<std::remove_pointer_t<acl_t>, AclDeleter> acl(::acl_get_fd(fd));
  if (!acl && errno == EBADF) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    acl.reset(::acl_get_file(link.c_str(), ACL_TYPE_ACCESS));
  }
  const auto unreadable = [&] {
    return fail(with_cause(os_error_text(errno).c_str(), path.string() + ": reading its access ACL"));
  };
  if (!acl) {
    if (errno == ENOTSUP || errno == ENOSYS) return std::optional<AccessAcl>();
    return unreadable();
  }
  AccessAcl out;
  bool has_mask = false;
  Grant mask;
  acl_entry_t entry;
  for (int got = ::acl_get_entry(acl.get(), ACL_FIRST_ENTRY, &entry); got == 1;
       got = ::acl_get_entry(acl.get(), ACL_NEXT_ENTRY, &entry)) {
    acl_tag_t tag;
    acl_permset_t perms;
    if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &perms) != 0) return unreadable();
    const Grant grant{::acl_get_perm(perms, ACL_READ) == 1, ::acl_get_perm(perms, ACL_WRITE) == 1};
    if (tag == ACL_MASK) {
      has_mask = true;
      mask = grant;
    } else if (tag == ACL_GROUP_OBJ) {
      out.owning_group = grant;
    } else if (tag == ACL_USER || tag == ACL_GROUP) {
      std::unique_ptr<void, AclDeleter> qualifier(::acl_get_qualifier(entry));
      if (!qualifier) return unreadable();
      const std::uint32_t id =
          tag == ACL_USER ? *static_cast<uid_t*>(qualifier.get()) : *static_cast<gid_t*>(qualifier.get());
      out.named.push_back({tag == ACL_USER, id, grant});
    }
  }
  // Without a mask there are no named entries: the mode says it all.
  if (!has_mask) return std::optional<AccessAcl>();
  const auto masked = [&](Grant g) { return Grant{g.read && mask.read, g.write && mask.write}; };
  out.owning_group = masked(out.owning_group);
  for (auto& n : out.named) n.grant = masked(n.grant);
  return std::optional<AccessAcl>(std::move(out));
}

// Users who are no other user to a file or folder of `owner`: the owner,
// root (who needs no grant) and the node's own user, whom an administrator
// may hand a folder of the system by an ACL entry; and groups that hold
// none but the owner.
bool user_is_ours(uid_t uid, uid_t owner) { return uid == owner || uid == 0 || uid == ::geteuid(); }

bool group_is_ours(gid_t gid, uid_t owner) { return group_is_owners_alone(gid, read_group_facts(owner, gid)); }

// What lets other users do `access` to a folder or file; none when nothing
// does.
struct OtherUsers {
  std::string cause;
  std::string acl_entries;  // for setfacl -x when named ACL entries are the cause
  bool everyone = false;    // by the mode's bits for others
};

// `verb` says what the ACL lets them do, as "write in it".
Result<std::optional<OtherUsers>> others_may(int fd, const struct stat& st, const std::filesystem::path& path,
                                             Access access, const char* verb) {
  const mode_t other_bits = access == Access::write ? S_IWOTH : S_IROTH | S_IWOTH;
  const mode_t group_bits = access == Access::write ? S_IWGRP : S_IRGRP | S_IWGRP;
  const auto by_mode = [&] {
    std::string cause = path.string() + " has mode " + octal_mode(st.st_mode);
    if ((st.st_mode & other_bits) == 0) {
      cause += " and its group (id " + std::to_string(st.st_gid) + ") is not its owner's alone";
    }
    return std::optional<OtherUsers>(OtherUsers{std::move(cause), {}, (st.st_mode & other_bits) != 0});
  };
  if ((st.st_mode & other_bits) != 0) return by_mode();
  auto acl = read_access_acl(fd, path);
  if (!acl) return fail(acl.error());
  if (!*acl) {
    // The group bits are the owning group's.
    if ((st.st_mode & group_bits) != 0 && !group_is_ours(st.st_gid, st.st_uid)) return by_mode();
    return std::optional<OtherUsers>();
  }
  if ((*acl)->owning_group.allows(access) && !group_is_ours(st.st_gid, st.st_uid)) return by_mode();
  std::string who;
  std::string entries;
  for (const auto& n : (*acl)->named) {
    if (!n.grant.allows(access)) continue;
    if (n.user ? user_is_ours(n.id, st.st_uid) : group_is_ours(n.id, st.st_uid)) continue;
    const std::optional<std::string> name = n.user ? user_name(n.id) : group_name(n.id);
    const std::string id = std::to_string(n.id);
    who += (who.empty() ? "" : ", ") + std::string(n.user ? "user " : "group ") +
           (name ? *name + " (id " + id + ")" : "id " + id);
    entries += (entries.empty() ? "" : ",") + std::string(n.user ? "u:" : "g:") + name.value_or(id);
  }
  if (who.empty()) return std::optional<OtherUsers>();
  return std::optional<OtherUsers>(
      OtherUsers{path.string() + " has an access ACL that lets " + who + " " + verb, entries, false});
}

bool lies_in(const std::filesystem::path& p, const std::filesystem::path& folder) {
  auto f = folder.begin();
  auto q = p.begin();
  for (; f != folder.end() && !f->empty(); ++f, ++q) {
    if (q == p.end() || *q != *f) return false;
  }
  return true;
}

// The user's home folder with its links resolved: $HOME, else the user
// database's; empty when neither names a folder.
std::filesystem::path home_folder() {
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
    home = env;
  } else {
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      home = found->pw_dir;
    }
  }
  std::error_code ec;
  std::filesystem::path resolved = home.empty() ? std::filesystem::path() : std::filesystem::canonical(home, ec);
  return ec ? std::filesystem::path() : resolved;
}

// Whether the user may be told to change the folder's mode or ACL: a folder
// of their own. For root every folder of the system is its own, and one
// that grants write to a group or to named users is shared on purpose
// (/var/local is 2775 root:staff): it is left to those who share it. Write
// for every user is a slip, whoever the owner.
bool yours_to_change(const struct stat& st, const OtherUsers& w) {
  if (st.st_uid != ::geteuid()) return false;
  return st.st_uid != 0 || w.everyone;
}

// Why a folder is not the user's to change.
std::string not_yours(const struct stat& st, const std::filesystem::path& path) {
  if (st.st_uid != ::geteuid()) return ": " + path.string() + " belongs to user id " + std::to_string(st.st_uid);
  return ", leaving " + path.string() + " as it is for those who share it";
}

std::string options_for(const std::string& folder, const std::string& db_name) {
  return "--db " + folder + "/" + db_name + " (ZUV_DATA=" + folder + " with scripts/run.sh)";
}

// A data folder of the user's own elsewhere than `refused`, as an example
// of the node's option, when their home folder lies outside it.
std::string elsewhere(const std::filesystem::path& refused, const std::string& db_name) {
  const std::filesystem::path home = home_folder();
  if (!home.empty() && !lies_in(home, refused)) return "; for example " + options_for("~/zuv-data", db_name);
  return "; give --db a path outside it (ZUV_DATA with scripts/run.sh)";
}

std::string acl_remedy(const std::string& p, const OtherUsers& w) {
  return "remove its ACL: setfacl -b " + p + ", or those entries: setfacl -x " + w.acl_entries + " " + p;
}

// How to get a data folder no one else can write, fitted to the folder: a
// shared folder (sticky, another's, the system's) is left as it is, since
// narrowing it would break whoever else uses it.
std::string data_folder_remedy(const struct stat& st, const std::filesystem::path& path, const OtherUsers& w,
                               const std::string& db_name) {
  const std::string p = path.string();
  if ((st.st_mode & S_ISVTX) != 0) {
    return "use a folder of your own inside it instead, for example " +
           options_for(p + (p.back() == '/' ? "" : "/") + "zuv-$USER", db_name);
  }
  if (!yours_to_change(st, w)) {
    return "use a folder of your own outside it instead" + not_yours(st, path) + elsewhere(path, db_name);
  }
  if (!w.acl_entries.empty()) return acl_remedy(p, w);
  return "make it private: chmod go-w " + p + ", or chmod 700 " + p;
}

std::string folder_above_remedy(const struct stat& st, const std::filesystem::path& path, const OtherUsers& w,
                                const std::string& db_name) {
  const std::string p = path.string();
  if (!yours_to_change(st, w)) {
    return "use a data folder outside it instead" + not_yours(st, path) + elsewhere(path, db_name);
  }
  if (!w.acl_entries.empty()) return acl_remedy(p, w);
  return "make it private: chmod go-w " + p + ", or make it sticky: chmod +t " + p;
}

// The refusal of a folder whose owner is another user, with what to do
// (`remedy`). An owner outside the node's user namespace shows as the
// overflow id (65534): it may be root or anyone, so the folder is refused
// all the same, with the cause said.
Error foreign_owner(const char* message, const struct stat& st, const std::filesystem::path& path,
                    std::string remedy) {
  if (uid_is_mapped(st.st_uid, read_uid_map())) {
    Error e = with_cause(message, path.string() + " belongs to user id " + std::to_string(st.st_uid));
    e.causes.push_back(std::move(remedy));
    return e;
  }
  Error e = with_cause(message, path.string() +
                                    " belongs to an owner not mapped into this user namespace (shown as user id " +
                                    std::to_string(st.st_uid) + ")");
  e.causes.push_back(
      "run the node outside the user namespace, or map that owner (root, for a system folder) into it");
  return e;
}

Result<void> check_data_folder(int fd, const struct stat& st, const std::filesystem::path& path,
                               const std::string& db_name) {
  if (!S_ISDIR(st.st_mode)) return fail(with_cause(os_error_text(ENOTDIR).c_str(), path.string()));
  // The system's own folders are trusted as the system is.
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return fail(foreign_owner("data folder owned by another user", st, path,
                              "use a folder of your own instead" + elsewhere(path, db_name)));
  }
  // Sticky or not: in a sticky folder others still make the names we have
  // not made yet, such as the database's companions.
  auto writers = others_may(fd, st, path, Access::write, "write in it");
  if (!writers) return fail(writers.error());
  if (*writers) {
    Error e = with_cause("data folder writable by other users", (*writers)->cause);
    e.causes.push_back(data_folder_remedy(st, path, **writers, db_name));
    return fail(std::move(e));
  }
  return {};
}

Result<void> check_folder_above(int fd, const struct stat& st, const std::filesystem::path& path,
                                const std::string& db_name) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return fail(foreign_owner("folder above the data folder owned by another user", st, path,
                              "use a data folder outside it instead" + elsewhere(path, db_name)));
  }
  // In a sticky folder only an entry's owner (we or the system, checked one
  // step down) can rename or remove it.
  if ((st.st_mode & S_ISVTX) != 0) return {};
  auto writers = others_may(fd, st, path, Access::write, "write in it");
  if (!writers) return fail(writers.error());
  if (*writers) {
    Error e = with_cause("folder above the data folder writable by other users", (*writers)->cause);
    e.causes.push_back(folder_above_remedy(st, path, **writers, db_name));
    return fail(std::move(e));
  }
  return {};
}

// What the folder's entry `name` shows is wrong with it; empty when nothing
// is (or it is gone).
std::optional<Error> entry_fault(const struct stat& st, const std::filesystem::path& path) {
  if (S_ISLNK(st.st_mode)) return with_cause(kLinkFile, path.string());
  if (st.st_uid != ::geteuid()) {
    return with_cause(kForeignFile, path.string() + " belongs to user id " + std::to_string(st.st_uid));
  }
  if (!S_ISREG(st.st_mode)) return with_cause(kNotRegular, path.string());
  if (st.st_nlink != 1) {
    return with_cause(kOtherLinks, path.string() + " has " + std::to_string(st.st_nlink) + " names");
  }
  return std::nullopt;
}

// A failed open of `name`, named and explained whatever the errno: O_NOFOLLOW
// gives ELOOP for a link, the kernel's protection of sticky folders EACCES,
// a folder EISDIR.
Error refused_open(int folder_fd, const std::string& name, const std::filesystem::path& path, int err) {
  struct stat st {};
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto fault = entry_fault(st, path)) return *fault;
  } else if (err == ELOOP) {
    return with_cause(kLinkFile, path.string());
  }
  return with_cause("cannot open private database file", path.string() + ": " + os_error_text(err));
}

std::optional<FileId> entry_id(int folder_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return id_of(st);
}

std::string held_file_name(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return "descriptor " + std::to_string(fd);
  return std::string(target, static_cast<std::size_t>(n));
}

std::set<std::pair<int, FileId>> regular_files_open() {
  std::set<std::pair<int, FileId>> files;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) dir = ::opendir("/dev/fd");
  if (dir == nullptr) return files;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) == 0 && S_ISREG(st.st_mode)) {
      files.emplace(static_cast<int>(fd), id_of(st));
    }
  }
  ::closedir(dir);
  return files;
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

GroupFacts read_group_facts(uid_t owner, gid_t group) {
  GroupFacts facts;
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found_pw = nullptr;
  if (::getpwuid_r(owner, &pw, buffer.data(), buffer.size(), &found_pw) == 0 && found_pw != nullptr) {
    facts.owner_name = found_pw->pw_name;
    facts.owner_primary_group = found_pw->pw_gid;
  }
  struct group gr {};
  struct group* found_gr = nullptr;
  if (::getgrgid_r(group, &gr, buffer.data(), buffer.size(), &found_gr) == 0 && found_gr != nullptr) {
    facts.group_name = found_gr->gr_name;
    for (char** member = found_gr->gr_mem; member != nullptr && *member != nullptr; ++member) {
      facts.group_members.emplace_back(*member);
    }
  }
  // The whole user database, once per group-writable folder met. getpwent
  // is not reentrant: this runs while the store opens, before the node has
  // other threads that read the user database.
  ::setpwent();
  while (const struct passwd* user = ::getpwent()) {
    if (user->pw_gid == group && user->pw_uid != owner) {
      facts.another_user_has_it_as_primary = true;
      break;
    }
  }
  ::endpwent();
  return facts;
}

bool group_is_owners_alone(gid_t group, const GroupFacts& facts) {
  if (!facts.owner_name || !facts.group_name) return false;
  if (*facts.group_name != *facts.owner_name || group != facts.owner_primary_group) return false;
  if (facts.another_user_has_it_as_primary) return false;
  return std::all_of(facts.group_members.begin(), facts.group_members.end(),
                     [&](const std::string& m) { return m == *facts.owner_name; });
}

std::string read_uid_map() {
  std::ifstream in("/proc/self/uid_map");
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

bool uid_is_mapped(uid_t uid, std::string_view uid_map) {
  // No map to read: no user namespaces here, every id is what it says.
  if (uid_map.find_first_not_of(" \t\n") == std::string_view::npos) return true;
  std::istringstream lines{std::string(uid_map)};
  unsigned long long inside = 0, outside = 0, count = 0;
  while (lines >> inside >> outside >> count) {
    if (uid >= inside && uid - inside < count) return true;
  }
  return false;
}

namespace {

// One folder of the walk down the data path.
struct Step {
  std::filesystem::path path;  // with every link resolved
  OwnedFd fd;
  struct stat st {};
  bool checked = false;  // as a folder above the data folder
};

// A name still to look up, and the link whose target it came from, if any.
struct Pending {
  std::string name;
  int link = -1;
};

struct LinkMet {
  std::filesystem::path path;
  std::string target;
};

// The system follows at most 40 links on one path.
constexpr int kMostLinks = 40;

}  // namespace

Result<DataFolder> DataFolder::open(const std::filesystem::path& folder, const DataFolderOptions& options) {
  const std::string& db_name = options.db_name;
  std::error_code ec;
  std::filesystem::path given = folder.empty() ? std::filesystem::path(".") : folder;
  if (!given.is_absolute()) {
    // The working folder's path has no link in it.
    given = std::filesystem::current_path(ec) / given;
    if (ec) return fail(os_error_text(ec.value()));
  }
  std::vector<Step> steps;
  const auto enter = [&](std::filesystem::path path, OwnedFd fd) -> Result<void> {
    Step step{std::move(path), std::move(fd)};
    if (::fstat(step.fd.get(), &step.st) != 0) {
      return fail(with_cause(os_error_text(errno).c_str(), step.path.string()));
    }
    steps.push_back(std::move(step));
    return {};
  };
  {
    OwnedFd root(::open("/", kLookOnly | O_DIRECTORY | O_CLOEXEC));
    if (!root.open()) return fail(with_cause(os_error_text(errno).c_str(), "/"));
    if (auto entered = enter("/", std::move(root)); !entered) return fail(entered.error());
  }
  std::deque<Pending> pending;
  for (const auto& part : given.relative_path()) {
    if (!part.empty()) pending.push_back({part.string(), -1});
  }
  std::vector<LinkMet> links;
  // The walk resolves the path as the system would: a link's target takes
  // its place, from the root when absolute. Each folder is checked before a
  // name is looked up in it, so whoever could change what the name holds
  // has been refused first; ".." needs no look-up.
  while (!pending.empty()) {
    const Pending next = pending.front();
    pending.pop_front();
    if (next.name == ".") continue;
    if (next.name == "..") {
      if (steps.size() > 1) steps.pop_back();
      continue;
    }
    Step& here = steps.back();
    if (!here.checked) {
      if (auto checked = check_folder_above(here.fd.get(), here.st, here.path, db_name); !checked) {
        return fail(checked.error());
      }
      here.checked = true;
    }
    const std::filesystem::path path = here.path / next.name;
    const int dir = here.fd.get();
    struct stat entry {};
    bool made = false;
    if (::fstatat(dir, next.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      if (err == ENOENT && next.link >= 0) {
        const LinkMet& link = links[static_cast<std::size_t>(next.link)];
        const std::filesystem::path named = (link.path.parent_path() / link.target).lexically_normal();
        Error e = with_cause("dangling link on the data path", link.path.string() + " -> " + link.target +
                                                                   " names nothing: " + path.string() + " is missing");
        e.causes.push_back("make the folder it names first: mkdir -p -m 700 " + named.string() +
                           "; or remove the link");
        return fail(std::move(e));
      }
      if (err != ENOENT || !options.make_missing) return fail(with_cause(os_error_text(err).c_str(), path.string()));
      // Made where nothing is; what appeared there meanwhile is looked at
      // as any entry is.
      made = ::mkdirat(dir, next.name.c_str(), 0700) == 0;
      if (!made && errno != EEXIST) return fail(with_cause(os_error_text(errno).c_str(), path.string()));
      if (::fstatat(dir, next.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(with_cause(os_error_text(errno).c_str(), path.string()));
      }
    }
    if (S_ISLNK(entry.st_mode)) {
      // In a sticky folder its owner may re-point it; in any other the
      // folder's check above covers it.
      if (entry.st_uid != ::geteuid() && entry.st_uid != 0) {
        Error e = with_cause("link on the data path owned by another user",
                             path.string() + " belongs to user id " + std::to_string(entry.st_uid));
        e.causes.push_back("its owner can point it elsewhere at any time: give the folder it names instead if it is "
                           "yours, or a folder of your own" +
                           elsewhere(here.path, db_name));
        return fail(std::move(e));
      }
      if (static_cast<int>(links.size()) >= kMostLinks) {
        return fail(with_cause(os_error_text(ELOOP).c_str(), path.string()));
      }
      std::string target(static_cast<std::size_t>(entry.st_size > 0 ? entry.st_size : 4096) + 1, '\0');
      const ssize_t n = ::readlinkat(dir, next.name.c_str(), target.data(), target.size());
      if (n < 0) return fail(with_cause(os_error_text(errno).c_str(), path.string()));
      // Grown since it was looked at: someone is changing it under us.
      if (static_cast<std::size_t>(n) >= target.size()) {
        return fail(with_cause("data folder path changed while opening", path.string()));
      }
      target.resize(static_cast<std::size_t>(n));
      const int index = static_cast<int>(links.size());
      links.push_back({path, target});
      const std::filesystem::path target_path(target);
      std::vector<Pending> parts;
      for (const auto& part : target_path.relative_path()) {
        if (!part.empty()) parts.push_back({part.string(), index});
      }
      pending.insert(pending.begin(), parts.begin(), parts.end());
      if (target_path.is_absolute()) steps.resize(1);
      continue;
    }
    if (!S_ISDIR(entry.st_mode)) return fail(with_cause(os_error_text(ENOTDIR).c_str(), path.string()));
    // A folder the node made is opened readable, to set its mode.
    const int flags = (made ? O_RDONLY : kLookOnly) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    OwnedFd fd(::openat(dir, next.name.c_str(), flags));
    if (!fd.open()) {
      const int err = errno;
      // Not a link when looked at: someone is changing the path under us.
      if (err == ELOOP || err == ENOTDIR) {
        return fail(with_cause("data folder path changed while opening", path.string()));
      }
      return fail(with_cause(os_error_text(err).c_str(), path.string()));
    }
    // The umask may have taken bits the owner needs. Set on the folder as
    // opened.
    if (made && ::fchmod(fd.get(), 0700) != 0) return fail(with_cause(os_error_text(errno).c_str(), path.string()));
    if (auto entered = enter(path, std::move(fd)); !entered) return fail(entered.error());
  }
  Step& last = steps.back();
  if (auto checked = check_data_folder(last.fd.get(), last.st, last.path, db_name); !checked) {
    return fail(checked.error());
  }
  // A look-only descriptor cannot list or be read; the data folder's can.
  OwnedFd readable(::openat(last.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.open()) return fail(with_cause(os_error_text(errno).c_str(), last.path.string()));
  return DataFolder(std::move(readable), last.path);
}

Result<OwnedFd> DataFolder::open_private_file(const std::string& name, bool create, const FileRule& rule) const {
  const std::filesystem::path path = file(name);
  // O_NONBLOCK: a FIFO planted under the name must not hang the open; it is
  // refused as no regular file.
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
  OwnedFd fd(::openat(fd_.get(), name.c_str(), flags, 0600));
  if (!fd.open()) {
    const int err = errno;
    if (err == ENOENT && !create) return OwnedFd();
    return fail(refused_open(fd_.get(), name, path, err));
  }
  if (auto claimed = claim_private_file(fd.get(), path, rule); !claimed) return fail(claimed.error());
  return fd;
}

Result<OwnedFd> DataFolder::create_private_file(const std::string& name, const FileRule& rule) const {
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_CREAT | O_EXCL;
  OwnedFd fd(::openat(fd_.get(), name.c_str(), flags, 0600));
  if (fd.open()) {
    if (auto claimed = claim_private_file(fd.get(), file(name), rule); !claimed) return fail(claimed.error());
    return fd;
  }
  const int err = errno;
  if (err != EEXIST) return fail(refused_open(fd_.get(), name, file(name), err));
  auto existing = open_private_file(name, false, rule);
  if (!existing) return fail(existing.error());
  // Gone again between the two opens: only we could have removed it.
  if (!existing->open()) return fail(with_cause(kReplaced, file(name).string()));
  return existing;
}

FileRule FileRule::database(const std::filesystem::path& db_path) {
  const std::string p = db_path.string();
  return {false, "a descriptor opened before the start outlives any change of mode: copy the database into a new "
                 "file that takes its place, with no node running on it: sqlite3 " +
                     p + " \".backup " + p + ".new\" && rm -f " + p + "-wal " + p + "-shm " + p + "-journal && mv " +
                     p + ".new " + p};
}

FileRule FileRule::shared_memory(const std::filesystem::path& shm_path) {
  return {true, "a descriptor opened before the start outlives any change of mode, and can lock it: remove it, with "
                "no node running on the database (SQLite makes it anew from the WAL): rm " +
                    shm_path.string()};
}

FileRule FileRule::lock(const std::filesystem::path& lock_path) {
  return {true, "a descriptor opened before the start outlives any change of mode, and can hold the lock: remove "
                "it, with no node running on the database (the node makes it anew): rm " +
                    lock_path.string()};
}

std::string wal_name_for(const std::string& db_name) { return db_name + "-wal"; }
std::string shm_name_for(const std::string& db_name) { return db_name + "-shm"; }
std::string journal_name_for(const std::string& db_name) { return db_name + "-journal"; }

Result<void> claim_private_file(int fd, const std::filesystem::path& path, const FileRule& rule) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(with_cause(os_error_text(errno).c_str(), path.string()));
  if (auto fault = entry_fault(st, path)) return fail(*fault);
  // Narrowing would keep new users out, but not one who opened it already.
  const Access kept = rule.no_other_opener ? Access::open : Access::write;
  auto others = others_may(fd, st, path, kept, rule.no_other_opener ? "open it" : "write to it");
  if (!others) return fail(others.error());
  if (*others) {
    Error e = with_cause(rule.no_other_opener ? kOpenFile : kWritableFile, (*others)->cause);
    e.causes.push_back(rule.remedy);
    return fail(std::move(e));
  }
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    return fail(with_cause(os_error_text(errno).c_str(), path.string()));
  }
  return {};
}

OpenFileWatch::OpenFileWatch() : before_(regular_files_open()) {}

std::vector<OpenFileWatch::Held> OpenFileWatch::held_now() const {
  std::vector<Held> held;
  for (const auto& file : regular_files_open()) held.push_back({file.first, file.second, !before_.contains(file)});
  return held;
}

Result<CheckedDatabase> prepare_private_database(const DataFolder& folder, const std::string& db_name) {
  const FileRule store = FileRule::database(folder.file(db_name));
  auto db = folder.open_private_file(db_name, true, store);
  if (!db) return fail(db.error());
  struct stat st {};
  if (::fstat(db->get(), &st) != 0) return fail(with_cause(os_error_text(errno).c_str(), folder.file(db_name)));
  // Bytes 18 and 19 of the header are 2 in WAL mode; an empty file is new.
  unsigned char header[20] = {};
  const ssize_t n = ::pread(db->get(), header, sizeof header, 0);
  const bool wal_mode = n == static_cast<ssize_t>(sizeof header) && header[18] == 2 && header[19] == 2;
  CheckedDatabase checked{id_of(st), {}};
  const auto note = [&](const OwnedFd& fd) {
    struct stat companion {};
    if (fd.open() && ::fstat(fd.get(), &companion) == 0) checked.companions.push_back(id_of(companion));
  };
  const std::string shm_name = shm_name_for(db_name);
  auto shm = folder.create_private_file(shm_name, FileRule::shared_memory(folder.file(shm_name)));
  if (!shm) return fail(shm.error());
  note(*shm);
  auto wal = wal_mode ? folder.create_private_file(wal_name_for(db_name), store)
                      : folder.open_private_file(wal_name_for(db_name), false, store);
  if (!wal) return fail(wal.error());
  note(*wal);
  auto journal = folder.open_private_file(journal_name_for(db_name), false, store);
  if (!journal) return fail(journal.error());
  note(*journal);
  return checked;
}

namespace {

// The files of one guarded database: its folder's descriptor, the names it
// covers and the files SQLite may be given.
struct Guarded {
  OwnedFd folder;
  std::string folder_path;
  std::string db_name;
  std::set<FileId> allowed;
  std::optional<Error> refusal;
};

using OpenCall = int (*)(const char*, int, int);
using StatCall = int (*)(const char*, struct stat*);
using AccessCall = int (*)(const char*, int);
using UnlinkCall = int (*)(const char*);

struct Routes {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Guarded>> by_db_path;
  OpenCall open = nullptr;
  StatCall stat = nullptr;
  AccessCall access = nullptr;
  UnlinkCall unlink = nullptr;
};

Routes& routes() {
  static Routes r;
  return r;
}

// The guarded database that covers `path`, and the name in its folder
// ("." for the folder itself); none when no guard covers it.
Guarded* covering(const std::string& path, std::string& name) {
  for (auto& [db_path, guarded] : routes().by_db_path) {
    if (path == guarded->folder_path) {
      name = ".";
      return guarded.get();
    }
    if (path.compare(0, db_path.size(), db_path) != 0) continue;
    const std::string suffix = path.substr(db_path.size());
    if (suffix.empty() || suffix == "-wal" || suffix == "-shm" || suffix == "-journal") {
      name = guarded->db_name + suffix;
      return guarded.get();
    }
  }
  return nullptr;
}

int refuse(Guarded& g, int fd, Error why) {
  if (fd >= 0) ::close(fd);
  if (!g.refusal) g.refusal = std::move(why);
  errno = EACCES;
  return -1;
}

int guarded_open(const char* path, int flags, int mode) {
  Routes& r = routes();
  std::unique_lock lock(r.mutex);
  std::string name;
  Guarded* g = covering(path, name);
  if (g == nullptr) {
    lock.unlock();
    return r.open(path, flags, mode);
  }
  const int dir = g->folder.get();
  if (name == ".") return ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int base = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), base);
  if (fd < 0 && errno == ENOENT && (flags & O_CREAT) != 0) {
    // Made here, where nothing is: ours whatever else the folder held.
    const std::string file = g->folder_path + "/" + name;
    fd = ::openat(dir, name.c_str(), base | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) return refuse(*g, -1, with_cause(kReplaced, file + " appeared while made"));
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(*g, fd, with_cause(os_error_text(errno).c_str(), file));
    g->allowed.insert(id_of(st));
    return fd;
  }
  if (fd < 0) return -1;
  const std::string file = g->folder_path + "/" + name;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(*g, fd, with_cause(os_error_text(errno).c_str(), file));
  if (auto fault = entry_fault(st, file)) return refuse(*g, fd, std::move(*fault));
  if (!g->allowed.contains(id_of(st))) {
    return refuse(*g, fd, with_cause(kReplaced, file + " is not a file the node made or checked"));
  }
  return fd;
}

int guarded_stat(const char* path, struct stat* st) {
  Routes& r = routes();
  std::unique_lock lock(r.mutex);
  std::string name;
  Guarded* g = covering(path, name);
  if (g == nullptr) {
    lock.unlock();
    return r.stat(path, st);
  }
  if (name == ".") return ::fstat(g->folder.get(), st);
  return ::fstatat(g->folder.get(), name.c_str(), st, AT_SYMLINK_NOFOLLOW);
}

int guarded_access(const char* path, int mode) {
  Routes& r = routes();
  std::unique_lock lock(r.mutex);
  std::string name;
  Guarded* g = covering(path, name);
  if (g == nullptr) {
    lock.unlock();
    return r.access(path, mode);
  }
  return ::faccessat(g->folder.get(), name.c_str(), mode, AT_SYMLINK_NOFOLLOW);
}

int guarded_unlink(const char* path) {
  Routes& r = routes();
  std::unique_lock lock(r.mutex);
  std::string name;
  Guarded* g = covering(path, name);
  if (g == nullptr) {
    lock.unlock();
    return r.unlink(path);
  }
  if (name == ".") {
    errno = EISDIR;
    return -1;
  }
  return ::unlinkat(g->folder.get(), name.c_str(), 0);
}

}  // namespace

void route_sqlite_file_calls() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr) return;
    Routes& r = routes();
    r.open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
    r.stat = reinterpret_cast<StatCall>(vfs->xGetSystemCall(vfs, "stat"));
    r.access = reinterpret_cast<AccessCall>(vfs->xGetSystemCall(vfs, "access"));
    r.unlink = reinterpret_cast<UnlinkCall>(vfs->xGetSystemCall(vfs, "unlink"));
    if (r.open == nullptr || r.stat == nullptr || r.access == nullptr || r.unlink == nullptr) return;
    vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&guarded_open));
    vfs->xSetSystemCall(vfs, "stat", reinterpret_cast<sqlite3_syscall_ptr>(&guarded_stat));
    vfs->xSetSystemCall(vfs, "access", reinterpret_cast<sqlite3_syscall_ptr>(&guarded_access));
    vfs->xSetSystemCall(vfs, "unlink", reinterpret_cast<sqlite3_syscall_ptr>(&guarded_unlink));
  });
}

Result<SqliteFileGuard> SqliteFileGuard::install(const DataFolder& folder, const std::string& db_name,
                                                 const CheckedDatabase& checked) {
  route_sqlite_file_calls();
  auto g = std::make_unique<Guarded>();
  g->folder = OwnedFd(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
  if (!g->folder.open()) return fail(with_cause(os_error_text(errno).c_str(), folder.path().string()));
  g->folder_path = folder.path().string();
  g->db_name = db_name;
  g->allowed.insert(checked.database);
  g->allowed.insert(checked.companions.begin(), checked.companions.end());
  const std::string key = folder.file(db_name).string();
  Routes& r = routes();
  std::lock_guard lock(r.mutex);
  if (r.by_db_path.contains(key)) return fail(with_cause("private database in use", key));
  r.by_db_path.emplace(key, std::move(g));
  return SqliteFileGuard(key);
}

SqliteFileGuard& SqliteFileGuard::operator=(SqliteFileGuard&& o) noexcept {
  if (this != &o) {
    this->~SqliteFileGuard();
    key_ = std::move(o.key_);
    o.key_.clear();
  }
  return *this;
}

std::optional<Error> SqliteFileGuard::refusal() const {
  Routes& r = routes();
  std::lock_guard lock(r.mutex);
  const auto found = r.by_db_path.find(key_);
  if (found == r.by_db_path.end()) return std::nullopt;
  return found->second->refusal;
}

SqliteFileGuard::~SqliteFileGuard() {
  if (key_.empty()) return;
  Routes& r = routes();
  std::lock_guard lock(r.mutex);
  r.by_db_path.erase(key_);
  key_.clear();
}

Result<void> check_database_files_held(const DataFolder& folder, const std::string& db_name,
                                       const CheckedDatabase& checked, const OpenFileWatch& watch,
                                       bool companions) {
  const std::string wal = wal_name_for(db_name);
  const std::string shm = shm_name_for(db_name);
  const std::optional<FileId> wal_now = entry_id(folder.fd(), wal);
  const std::optional<FileId> shm_now = entry_id(folder.fd(), shm);
  bool db_held = false;
  bool wal_held = false;
  bool shm_held = false;
  for (const auto& [fd, id, opened_since] : watch.held_now()) {
    const char* name = nullptr;
    if (id == checked.database) {
      db_held = true;
    } else if (wal_now && id == *wal_now) {
      name = wal.c_str();
      wal_held = true;
    } else if (shm_now && id == *shm_now) {
      name = shm.c_str();
      shm_held = true;
    } else if (opened_since) {
      return fail(with_cause(kReplaced, held_file_name(fd) + " is none of the files checked"));
    }
    if (name == nullptr || !opened_since) continue;
    // Made by SQLite after our checks, or put in place since: claimed here,
    // on the descriptor SQLite holds.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(with_cause(os_error_text(errno).c_str(), folder.file(name)));
    if (auto fault = entry_fault(st, folder.file(name))) return fail(*fault);
  }
  if (!db_held) {
    return fail(with_cause(kReplaced, folder.file(db_name).string() + " is not the file SQLite opened"));
  }
  if (companions && !wal_held) {
    return fail(with_cause(kReplaced, folder.file(wal).string() + " is not the file SQLite opened"));
  }
  if (companions && !shm_held) {
    return fail(with_cause(kReplaced, folder.file(shm).string() + " is not the file SQLite opened"));
  }
  return {};
}

}  // namespace zuv::node
