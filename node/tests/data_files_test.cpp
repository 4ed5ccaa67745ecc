// Another local user who can write in the node's data folder plants names
// there: links to files elsewhere, a FIFO, a second name of some file. The
// node must refuse them without touching what they point at; and it must
// refuse a data folder others can write before it opens anything in it.
// Run as root, where the kernel's own link protection does not apply, the
// victims sit in another folder and their modes are compared before and
// after.
#include "node/data_files.hpp"

#include <acl/libacl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/tests/temp_dir.hpp"
#include "node/file_lock.hpp"
#include "node/sqlite.hpp"
#include "node/store.hpp"

namespace zuv::node {
namespace {

namespace fs = std::filesystem;

struct Snapshot {
  bool exists = false;
  mode_t mode = 0;
  uid_t owner = 0;
  std::string content;
  bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
  if (!s.exists) return out << "missing";
  return out << "mode " << std::oct << s.mode << std::dec << ", owner " << s.owner << ", " << s.content.size()
             << " bytes";
}

Snapshot snapshot(const fs::path& p) {
  Snapshot s;
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return s;
  s.exists = true;
  s.mode = st.st_mode & 07777;
  s.owner = st.st_uid;
  // A FIFO would hang the read: only a regular file (or what a link names)
  // has its bytes compared.
  struct stat target {};
  if (::stat(p.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return s;
  std::ifstream in(p, std::ios::binary);
  s.content.assign(std::istreambuf_iterator<char>(in), {});
  return s;
}

void write_text(const fs::path& p, const std::string& text, mode_t mode) {
  std::ofstream(p, std::ios::binary) << text;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

enum class Plant { symlink, dangling_symlink, hard_link, fifo, folder };

// Each of the four files planted in each way, in a data folder that held a
// store before (so the companions are planted beside a real database, as an
// attacker finds them) and in a fresh one.
TEST(DataFiles, PlantedNamesAreRefusedAndWhatTheyNameIsLeftAlone) {
  struct Case {
    const char* name;
    Plant plant;
    const char* expected;
  };
  constexpr const char* kLink = "private database file is a symbolic link";
  const std::vector<Case> cases = {
      {"node.lock", Plant::symlink, kLink},
      {"node.db", Plant::symlink, kLink},
      {"node.db-wal", Plant::symlink, kLink},
      {"node.db-shm", Plant::symlink, kLink},
      {"node.lock", Plant::dangling_symlink, kLink},
      {"node.db", Plant::dangling_symlink, kLink},
      {"node.db-wal", Plant::dangling_symlink, kLink},
      {"node.lock", Plant::hard_link, "private database file has other links"},
      {"node.db", Plant::hard_link, "private database file has other links"},
      {"node.db-shm", Plant::hard_link, "private database file has other links"},
      {"node.lock", Plant::fifo, "private database file is not a regular file"},
      {"node.db-wal", Plant::fifo, "private database file is not a regular file"},
      // The open fails (EISDIR), and the refusal still names the file and says why.
      {"node.lock", Plant::folder, "private database file is not a regular file"},
      {"node.db", Plant::folder, "private database file is not a regular file"},
      {"node.db-shm", Plant::folder, "private database file is not a regular file"},
  };
  for (const bool used_before : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << " plant " << static_cast<int>(c.plant) << " used before "
                                        << used_before);
      TempDir dir;
      const fs::path data = dir.path() / "data";
      const fs::path elsewhere = dir.path() / "elsewhere";
      ASSERT_TRUE(fs::create_directory(data));
      ASSERT_TRUE(fs::create_directory(elsewhere));
      ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
      if (used_before) {
        auto first = open_store(data / "node.db");
        ASSERT_TRUE(first.has_value()) << first.error().message;
      }
      const fs::path planted = data / c.name;
      fs::remove(planted);  // the companions are gone after a clean close anyway
      const fs::path victim = elsewhere / "victim";
      write_text(victim, "victim's own bytes\n", 0644);
      switch (c.plant) {
        case Plant::symlink: fs::create_symlink(victim, planted); break;
        case Plant::dangling_symlink: fs::create_symlink(elsewhere / "made", planted); break;
        case Plant::hard_link: fs::create_hard_link(victim, planted); break;
        case Plant::fifo: ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0); break;
        case Plant::folder: ASSERT_TRUE(fs::create_directory(planted)); break;
      }
      const Snapshot victim_before = snapshot(victim);
      const Snapshot planted_before = snapshot(planted);

      auto refused = open_store(data / "node.db");
      EXPECT_FALSE(refused.has_value());
      if (!refused) {
        EXPECT_EQ(refused.error().message, c.expected);
        EXPECT_EQ(refused.error().causes.size(), 1u);
        if (!refused.error().causes.empty()) {
          EXPECT_EQ(refused.error().causes[0].rfind(planted.string(), 0), 0u) << refused.error().causes[0];
        }
      }

      EXPECT_EQ(snapshot(victim), victim_before);
      EXPECT_EQ(snapshot(planted), planted_before);
      EXPECT_FALSE(fs::exists(elsewhere / "made"));
      EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"victim"});
    }
  }
}

// SQLite is told not to follow links: it does not open a WAL or
// shared-memory file through one even when such a link appears after the
// node's own checks, and it refuses a database path with a link in it.
TEST(DataFiles, SqliteOpensNoCompanionThroughALink) {
  for (const char* companion : {"node.db-wal", "node.db-shm"}) {
    SCOPED_TRACE(companion);
    TempDir dir;
    const fs::path victim = dir.path() / "victim";
    write_text(victim, "victim's own bytes\n", 0644);
    const fs::path db_path = dir.path() / "node.db";
    {
      auto db = Database::open(db_path);
      ASSERT_TRUE(db.has_value()) << db.error().message;
      ASSERT_TRUE(db->exec_batch("PRAGMA journal_mode=WAL; CREATE TABLE t(x)").has_value());
    }
    ASSERT_FALSE(fs::exists(dir.path() / companion));
    fs::create_symlink(victim, dir.path() / companion);
    const Snapshot before = snapshot(victim);
    auto db = Database::open(db_path);
    ASSERT_TRUE(db.has_value()) << db.error().message;  // the companions open on first use
    EXPECT_FALSE(db->exec_batch("INSERT INTO t VALUES(1)").has_value());
    EXPECT_EQ(snapshot(victim), before);
  }

  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  auto through_link = Database::open(dir.path() / "link" / "node.db");
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error().message, "unable to open database file");
  EXPECT_TRUE(fs::is_empty(dir.path() / "real"));
}

// A link the user made on the way to the data folder is theirs: it is
// resolved once, and the node's files are made in the folder it names.
TEST(DataFiles, ALinkedDataFolderIsResolvedOnce) {
  TempDir dir;
  const fs::path real = dir.path() / "real";
  ASSERT_TRUE(fs::create_directory(real));
  ASSERT_EQ(::chmod(real.c_str(), 0700), 0);
  fs::create_directory_symlink(real, dir.path() / "link");
  auto store = open_store(dir.path() / "link" / "node.db");
  ASSERT_TRUE(store.has_value()) << store.error().message;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real / "node.db")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real / "node.lock")));
}

// Whose group a folder has, in the folder tables below.
enum class Group {
  ours_alone,  // our primary group, when the system's databases make it ours alone
  shared,      // a group id with no entry: never anyone's alone
};
constexpr gid_t kSharedGroup = 4243;

// Our primary group if it is a private one here; the rows that need one are
// skipped otherwise.
std::optional<gid_t> own_private_group() {
  const gid_t gid = ::getegid();
  if (!group_is_owners_alone(gid, read_group_facts(::geteuid(), gid))) return std::nullopt;
  return gid;
}

// While it lives, $HOME names a folder of its own, which the remedies'
// examples of a data folder elsewhere name as ~.
class TestHome {
 public:
  TestHome() {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  explicit TestHome(const fs::path& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;
  ~TestHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

// What a remedy ends with when the home folder lies outside the refused one.
constexpr const char* kElsewhere = "; for example --db ~/zuv-data/node.db (ZUV_DATA=~/zuv-data with scripts/run.sh)";

// Folders that someone else can add names to are refused before anything
// is made in them, sticky or not (in a sticky folder others still make the
// names we have not made yet); a folder writable by a group of its owner
// alone is private.
TEST(DataFolders, FoldersOthersCanWriteAreRefusedBeforeAnythingIsOpened) {
  // What the refusal tells the user to do: narrow their own folder; in a
  // sticky one that others use too, make a folder of their own in it; leave
  // a folder of another, or one of root's that it shares with a group, as
  // it is and use a folder elsewhere.
  enum class Remedy { narrow, own_inside, own_elsewhere, outside_shared };
  struct Case {
    mode_t mode;
    uid_t owner;  // 0: ours (the test runs as root or skips the foreign rows)
    Group group;
    const char* expected;  // nullptr: accepted
    const char* cause;
    Remedy remedy;
  };
  constexpr const char* kWritable = "data folder writable by other users";
  constexpr const char* kForeign = "data folder owned by another user";
  const bool root = ::geteuid() == 0;
  const std::vector<Case> cases = {
      {0700, 0, Group::shared, nullptr, nullptr, Remedy::narrow},
      {0755, 0, Group::shared, nullptr, nullptr, Remedy::narrow},
      {0775, 0, Group::ours_alone, nullptr, nullptr, Remedy::narrow},
      {0770, 0, Group::ours_alone, nullptr, nullptr, Remedy::narrow},
      {01777, 0, Group::shared, kWritable, "has mode 1777", Remedy::own_inside},
      {01777, 0, Group::ours_alone, kWritable, "has mode 1777", Remedy::own_inside},
      {0777, 0, Group::shared, kWritable, "has mode 0777", Remedy::narrow},
      {0702, 0, Group::ours_alone, kWritable, "has mode 0702", Remedy::narrow},
      // Root's folder shared with a group is the system's, shared on purpose;
      // anyone else's is their own to narrow.
      {0770, 0, Group::shared, kWritable, "has mode 0770 and its group (id 4243) is not its owner's alone",
       root ? Remedy::outside_shared : Remedy::narrow},
      {01770, 0, Group::shared, kWritable, "has mode 1770 and its group (id 4243) is not its owner's alone",
       Remedy::own_inside},
      {01777, 4242, Group::shared, kForeign, "belongs to user id 4242", Remedy::own_elsewhere},
      {0700, 4242, Group::shared, kForeign, "belongs to user id 4242", Remedy::own_elsewhere},
  };
  const uid_t me = ::geteuid();
  const std::optional<gid_t> own_group = own_private_group();
  const TestHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode << std::dec << " owner " << c.owner << " group "
                                      << static_cast<int>(c.group));
    if (c.owner != 0 && me != 0) continue;  // making a folder of another user needs root
    if (c.group == Group::shared && me != 0) continue;  // so does giving it a group we are not in
    if (c.group == Group::ours_alone && !own_group) continue;
    TempDir dir;
    const fs::path data = dir.path() / "data";
    ASSERT_TRUE(fs::create_directory(data));
    const uid_t owner = c.owner != 0 ? c.owner : me;
    const gid_t group = c.group == Group::shared ? kSharedGroup : *own_group;
    ASSERT_EQ(::chown(data.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(data.c_str(), c.mode), 0);
    auto store = open_store(data / "node.db");
    if (c.expected == nullptr) {
      EXPECT_TRUE(store.has_value()) << store.error().message;
      continue;
    }
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message, c.expected);
    ASSERT_EQ(store.error().causes.size(), 2u);
    EXPECT_EQ(store.error().causes[0], data.string() + " " + c.cause);
    const std::string p = data.string();
    switch (c.remedy) {
      case Remedy::narrow:
        EXPECT_EQ(store.error().causes[1], "make it private: chmod go-w " + p + ", or chmod 700 " + p);
        break;
      case Remedy::own_inside:
        EXPECT_EQ(store.error().causes[1], "use a folder of your own inside it instead, for example --db " + p +
                                               "/zuv-$USER/node.db (ZUV_DATA=" + p + "/zuv-$USER with scripts/run.sh)");
        break;
      case Remedy::own_elsewhere:
        EXPECT_EQ(store.error().causes[1], std::string("use a folder of your own instead") + kElsewhere);
        break;
      case Remedy::outside_shared:
        EXPECT_EQ(store.error().causes[1], "use a folder of your own outside it instead, leaving " + p +
                                               " as it is for those who share it" + kElsewhere);
        break;
    }
    EXPECT_TRUE(fs::is_empty(data));
  }
}

// Every folder above the data folder must be ours or the system's, and
// closed to other writers unless sticky (then only an entry's owner can
// rename it) or writable by a group of its owner alone. `top` stands for any
// folder above: it holds `mid`, which holds the data folder.
TEST(DataFolders, FoldersAboveMustBeClosedToOtherWritersUnlessSticky) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder another owner or group needs root";
  struct Case {
    mode_t mode;
    uid_t owner;
    Group group;
    const char* expected;  // nullptr: accepted
    const char* cause;
  };
  constexpr const char* kWritable = "folder above the data folder writable by other users";
  constexpr const char* kForeign = "folder above the data folder owned by another user";
  const std::vector<Case> cases = {
      {0755, 0, Group::shared, nullptr, nullptr},
      {01777, 0, Group::shared, nullptr, nullptr},
      {01770, 0, Group::shared, nullptr, nullptr},
      {0775, 0, Group::ours_alone, nullptr, nullptr},
      {0777, 0, Group::shared, kWritable, "has mode 0777"},
      {0757, 0, Group::ours_alone, kWritable, "has mode 0757"},
      // As /var/local is, 2775 root:staff: shared on purpose, left as it is.
      {02775, 0, Group::shared, kWritable, "has mode 2775 and its group (id 4243) is not its owner's alone"},
      {0755, 4242, Group::shared, kForeign, "belongs to user id 4242"},
      {01777, 4242, Group::shared, kForeign, "belongs to user id 4242"},
  };
  const std::optional<gid_t> own_group = own_private_group();
  const TestHome home;
  for (const auto& c : cases) {
    for (const char* level : {"top", "mid"}) {
      SCOPED_TRACE(::testing::Message() << level << " " << std::oct << c.mode << std::dec << " owner " << c.owner
                                        << " group " << static_cast<int>(c.group));
      if (c.group == Group::ours_alone && !own_group) continue;
      TempDir dir;
      const fs::path top = dir.path() / "top";
      const fs::path data = top / "mid" / "data";
      ASSERT_TRUE(fs::create_directories(data));
      ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
      const fs::path changed = std::string(level) == "top" ? top : top / "mid";
      ASSERT_EQ(::chown(changed.c_str(), c.owner, c.group == Group::shared ? kSharedGroup : *own_group), 0);
      ASSERT_EQ(::chmod(changed.c_str(), c.mode), 0);
      auto store = open_store(data / "node.db");
      if (c.expected == nullptr) {
        EXPECT_TRUE(store.has_value()) << store.error().message;
        continue;
      }
      ASSERT_FALSE(store.has_value());
      EXPECT_EQ(store.error().message, c.expected);
      ASSERT_GE(store.error().causes.size(), 1u);
      EXPECT_EQ(store.error().causes[0], changed.string() + " " + c.cause);
      ASSERT_EQ(store.error().causes.size(), 2u);
      const std::string p = changed.string();
      if (c.expected == kForeign) {
        EXPECT_EQ(store.error().causes[1], std::string("use a data folder outside it instead") + kElsewhere);
      } else if ((c.mode & S_IWOTH) != 0) {
        EXPECT_EQ(store.error().causes[1], "make it private: chmod go-w " + p + ", or make it sticky: chmod +t " + p);
      } else {
        EXPECT_EQ(store.error().causes[1], "use a data folder outside it instead, leaving " + p +
                                               " as it is for those who share it" + kElsewhere);
      }
      EXPECT_TRUE(fs::is_empty(data));
    }
  }
}

// The access ACL `text` (as setfacl writes one) set on `path` as its
// `type`; false when the file system keeps no ACLs.
bool set_acl(const fs::path& path, acl_type_t type, const std::string& text) {
  acl_t acl = ::acl_from_text(text.c_str());
  if (acl == nullptr) {
    ADD_FAILURE() << "not an ACL: " << text;
    return false;
  }
  const int set = ::acl_set_file(path.c_str(), type, acl);
  const int err = errno;
  ::acl_free(acl);
  if (set != 0 && err != ENOTSUP) ADD_FAILURE() << path << ": " << std::strerror(err);
  return set == 0;
}

// Whether the temporary folder's file system keeps ACLs.
bool acls_kept_here() {
  TempDir dir;
  return set_acl(dir.path(), ACL_TYPE_ACCESS, "u::rwx,u:4242:r-x,g::---,m::r-x,o::---");
}

// Write granted by an access ACL counts as the mode does, after the mask:
// a named user or a group that is not its owner's alone is another writer,
// whether the folder is the data folder or one above it. Entries that only
// read, or whose write the mask takes, change nothing. The refusal names
// the entries and how to take them away.
TEST(DataFolders, WriteGrantedByAnAccessAclCounts) {
  if (!acls_kept_here()) GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
  struct Case {
    const char* acl;
    Group group;
    const char* cause;    // nullptr: accepted
    const char* entries;  // what setfacl -x takes away
  };
  constexpr const char* kUser = "has an access ACL that lets user id 4242 write in it";
  const std::vector<Case> cases = {
      {"u::rwx,u:4242:rwx,g::---,m::rwx,o::---", Group::shared, kUser, "u:4242"},
      {"u::rwx,u:4242:rwx,g::r-x,m::rwx,o::r-x", Group::shared, kUser, "u:4242"},
      {"u::rwx,g::---,g:4243:rwx,m::rwx,o::---", Group::shared,
       "has an access ACL that lets group id 4243 write in it", "g:4243"},
      {"u::rwx,u:4242:rwx,g::---,g:4243:-wx,m::rwx,o::---", Group::shared,
       "has an access ACL that lets user id 4242, group id 4243 write in it", "u:4242,g:4243"},
      {"u::rwx,u:4242:r-x,g::---,m::r-x,o::---", Group::shared, nullptr, nullptr},
      {"u::rwx,u:4242:rwx,g::---,m::r-x,o::---", Group::shared, nullptr, nullptr},
      {"u::rwx,u:4242:rwx,g:4243:rwx,g::rwx,m::r-x,o::---", Group::shared, nullptr, nullptr},
      // The group bits show the mask; the owning group itself may not write.
      {"u::rwx,u:4242:r-x,g::r-x,m::rwx,o::---", Group::shared, nullptr, nullptr},
      {"u::rwx,u:4242:r-x,g::rwx,m::rwx,o::---", Group::shared,
       "has mode 0770 and its group (id 4243) is not its owner's alone", nullptr},
      {"u::rwx,u:4242:r-x,g::rwx,m::rwx,o::---", Group::ours_alone, nullptr, nullptr},
      {"u::rwx,u:4242:r-x,g::---,g:OWN:rwx,m::rwx,o::---", Group::shared, nullptr, nullptr},
  };
  const std::optional<gid_t> own_group = own_private_group();
  const TestHome home;
  for (const auto& c : cases) {
    for (const bool above : {false, true}) {
      std::string acl = c.acl;
      if (const auto own = acl.find("OWN"); own != std::string::npos) {
        if (!own_group) continue;
        acl.replace(own, 3, std::to_string(*own_group));
      }
      SCOPED_TRACE(::testing::Message() << acl << (above ? " on the folder above" : " on the data folder"));
      if (c.group == Group::shared && ::geteuid() != 0) continue;  // a group we are not in needs root
      if (c.group == Group::ours_alone && !own_group) continue;
      TempDir dir;
      const fs::path data = dir.path() / "mid" / "data";
      ASSERT_TRUE(fs::create_directories(data));
      ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
      const fs::path changed = above ? dir.path() / "mid" : data;
      ASSERT_EQ(::chown(changed.c_str(), ::geteuid(), c.group == Group::shared ? kSharedGroup : *own_group), 0);
      ASSERT_TRUE(set_acl(changed, ACL_TYPE_ACCESS, acl));
      auto store = open_store(data / "node.db");
      if (c.cause == nullptr) {
        EXPECT_TRUE(store.has_value()) << store.error().message;
        continue;
      }
      ASSERT_FALSE(store.has_value());
      EXPECT_EQ(store.error().message,
                above ? "folder above the data folder writable by other users" : "data folder writable by other users");
      ASSERT_EQ(store.error().causes.size(), 2u);
      EXPECT_EQ(store.error().causes[0], changed.string() + " " + c.cause);
      const std::string p = changed.string();
      // Root's folders are the system's: one that names other users or
      // groups is shared on purpose, and left to them.
      if (::geteuid() == 0) {
        EXPECT_EQ(store.error().causes[1], std::string(above ? "use a data folder outside it instead"
                                                             : "use a folder of your own outside it instead") +
                                               ", leaving " + p + " as it is for those who share it" + kElsewhere);
      } else if (c.entries != nullptr) {
        EXPECT_EQ(store.error().causes[1],
                  "remove its ACL: setfacl -b " + p + ", or those entries: setfacl -x " + c.entries + " " + p);
      }
      EXPECT_TRUE(fs::is_empty(data));
    }
  }
}

// Under a shared folder whose default ACL lets another user write, a
// folder made as the mkdir command makes one (mode 0777, which a default
// ACL leaves the umask no say in) lets that user write: refused, as the
// data folder or a folder above it. The folders the node makes itself are
// 0700 with nothing left in the mask, so the inherited entry grants
// nothing: accepted.
TEST(DataFolders, FoldersMadeUnderADefaultAclThatLetsAnotherUserWrite) {
  if (!acls_kept_here()) GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
  TempDir dir;
  const fs::path shared = dir.path() / "shared";
  ASSERT_TRUE(fs::create_directory(shared));
  ASSERT_TRUE(set_acl(shared, ACL_TYPE_DEFAULT, "u::rwx,u:4242:rwx,g::---,m::rwx,o::---"));
  const auto mkdir_as_the_command = [](const fs::path& p) {
    const mode_t old = ::umask(077);
    const int made = ::mkdir(p.c_str(), 0777);
    ::umask(old);
    return made == 0;
  };
  const TestHome home;
  const auto remedy = [](const fs::path& p, const char* outside) {
    if (::geteuid() == 0) {
      return std::string(outside) + ", leaving " + p.string() + " as it is for those who share it" + kElsewhere;
    }
    return "remove its ACL: setfacl -b " + p.string() + ", or those entries: setfacl -x u:4242 " + p.string();
  };
  {
    SCOPED_TRACE("data folder made by mkdir");
    const fs::path data = shared / "data";
    ASSERT_TRUE(mkdir_as_the_command(data));
    auto store = open_store(data / "node.db");
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message, "data folder writable by other users");
    ASSERT_EQ(store.error().causes.size(), 2u);
    EXPECT_EQ(store.error().causes[0], data.string() + " has an access ACL that lets user id 4242 write in it");
    EXPECT_EQ(store.error().causes[1], remedy(data, "use a folder of your own outside it instead"));
    EXPECT_TRUE(fs::is_empty(data));
  }
  {
    SCOPED_TRACE("folder above made by mkdir, data folder made by the node");
    const fs::path mid = shared / "mid";
    ASSERT_TRUE(mkdir_as_the_command(mid));
    auto store = open_store(mid / "data" / "node.db");
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message, "folder above the data folder writable by other users");
    ASSERT_EQ(store.error().causes.size(), 2u);
    EXPECT_EQ(store.error().causes[0], mid.string() + " has an access ACL that lets user id 4242 write in it");
    EXPECT_EQ(store.error().causes[1], remedy(mid, "use a data folder outside it instead"));
  }
  {
    SCOPED_TRACE("both made by the node");
    const fs::path made = shared / "made";
    auto store = open_store(made / "data" / "node.db");
    ASSERT_TRUE(store.has_value()) << store.error().message;
    // The entry was inherited, and the mask takes its write.
    for (const fs::path& p : {made, made / "data"}) {
      acl_t acl = ::acl_get_file(p.c_str(), ACL_TYPE_ACCESS);
      ASSERT_NE(acl, nullptr);
      char* text = ::acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE);
      ASSERT_NE(text, nullptr);
      EXPECT_NE(std::string(text).find("u:4242:rwx"), std::string::npos) << p << ": " << text;
      EXPECT_NE(std::string(text).find("m::---"), std::string::npos) << p << ": " << text;
      ::acl_free(text);
      ::acl_free(acl);
    }
  }
}

// What a child process met opening a data folder: the refusal's message
// and causes (none when accepted), or why it could not try.
struct ChildOpen {
  std::string skipped;
  std::vector<std::string> refusal;
};

// Opens `folder` as the data folder in a child process, once `enter` (run
// there first) has made it someone else; `enter` gives why it could not,
// or "". Paths and messages hold no line breaks: one line each.
ChildOpen open_in_child(const fs::path& folder, const std::function<std::string()>& enter) {
  int report[2];
  if (::pipe(report) != 0) return {"no pipe", {}};
  const pid_t pid = ::fork();
  if (pid < 0) return {"no fork", {}};
  if (pid == 0) {
    ::close(report[0]);
    std::string out;
    if (const std::string why = enter(); !why.empty()) {
      out = "skip\n" + why + "\n";
    } else if (auto opened = DataFolder::open(folder); opened) {
      out = "accepted\n";
    } else {
      out = "refused\n" + opened.error().message + "\n";
      for (const auto& cause : opened.error().causes) out += cause + "\n";
    }
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      const ssize_t n = ::write(report[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.empty()) return {"the child reported nothing", {}};
  if (lines[0] == "skip") return {lines.size() > 1 ? lines[1] : "", {}};
  return {"", std::vector<std::string>(lines.begin() + 1, lines.end())};
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Becomes user 4242 when running as root; "" or why not.
std::string become_other_user() {
  if (::setgroups(0, nullptr) != 0) return errno_text("setgroups");
  if (::setresgid(4242, 4242, 4242) != 0) return errno_text("setresgid");
  if (::setresuid(4242, 4242, 4242) != 0) return errno_text("setresuid");
  // A change of user leaves the process undumpable, its /proc files root's.
  if (::prctl(PR_SET_DUMPABLE, 1) != 0) return errno_text("prctl");
  return "";
}

// In a user namespace that maps only the node's own user (as `unshare -r`
// makes one), `/` and the system's folders belong to an unmapped owner and
// show as the overflow id. Such a folder may be root's or anyone's: it
// stays refused, and the refusal says why and what to do.
TEST(DataFolders, AnOwnerOutsideTheUserNamespaceIsNamedAsSuch) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  ASSERT_TRUE(fs::create_directory(data));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the child may not be root
  const bool root = ::geteuid() == 0;
  const uid_t me = root ? 4242 : ::geteuid();
  ASSERT_EQ(::chown(data.c_str(), me, root ? 4242 : ::getegid()), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
  const ChildOpen got = open_in_child(data, [&]() -> std::string {
    // Root maps itself; the namespace must be made by another user.
    if (root) {
      if (auto why = become_other_user(); !why.empty()) return why;
    }
    if (::unshare(CLONE_NEWUSER) != 0) return errno_text("unshare(CLONE_NEWUSER)");
    std::ofstream map("/proc/self/uid_map");
    map << "0 " << me << " 1\n";
    map.close();
    if (!map) return "could not write the uid map";
    return "";
  });
  if (!got.skipped.empty()) GTEST_SKIP() << "no user namespace here: " << got.skipped;
  std::ifstream overflow_file("/proc/sys/kernel/overflowuid");
  unsigned overflow = 65534;
  overflow_file >> overflow;
  const std::vector<std::string> expected = {
      "folder above the data folder owned by another user",
      "/ belongs to an owner not mapped into this user namespace (shown as user id " + std::to_string(overflow) + ")",
      "run the node outside the user namespace, or map that owner (root, for a system folder) into it",
  };
  EXPECT_EQ(got.refusal, expected);
}

// Which ids a user namespace's map holds: the ranges of its lines, each
// from its first id for its count; an empty map is no namespace at all.
TEST(DataFolders, AnIdIsMappedWhenALineOfTheMapHoldsIt) {
  const std::string whole = "         0          0 4294967295\n";
  const std::string one = "         0       1000          1\n";
  const std::string two = "0 1000 1\n1 100000 65536\n";
  struct Case {
    uid_t uid;
    const std::string* map;
    bool mapped;
  };
  const std::string none;
  const std::vector<Case> cases = {
      {0, &whole, true},       {65534, &whole, true}, {0, &one, true},     {1, &one, false},
      {65534, &one, false},    {1, &two, true},       {65536, &two, true}, {65537, &two, false},
      {65534, &none, true},
  };
  for (const auto& c : cases) EXPECT_EQ(uid_is_mapped(c.uid, *c.map), c.mapped) << c.uid << " in " << *c.map;
}

// A folder that is not the user's own is never theirs to narrow: the data
// folder belongs elsewhere (inside it, when it is sticky), and so does a
// data folder under a folder of another that others may write. Each remedy
// names the node's option and the one of scripts/run.sh. A folder of root
// that an administrator handed to the node's user by an ACL entry is that
// user's to use, as the data folder or above it.
TEST(DataFolders, RemediesFitTheFolderAndNameTheOptions) {
  if (::geteuid() != 0) GTEST_SKIP() << "opening as another user than the folders' owner needs root";
  struct Case {
    const char* why;
    mode_t mode;
    uid_t owner;
    const char* acl;  // nullptr: none
    bool above;
    const char* message;  // nullptr: accepted
    std::string cause;    // "P" stands for the folder
    std::string remedy;
  };
  // DataFolder::open's examples name the default database.
  const std::string elsewhere =
      "; for example --db ~/zuv-data/private-node.db (ZUV_DATA=~/zuv-data with scripts/run.sh)";
  const std::vector<Case> cases = {
      {"sticky", 01777, 0, nullptr, false, "data folder writable by other users", "P has mode 1777",
       "use a folder of your own inside it instead, for example --db P/zuv-$USER/private-node.db (ZUV_DATA=P/zuv-$USER "
       "with scripts/run.sh)"},
      {"root's, open to all", 0777, 0, nullptr, false, "data folder writable by other users", "P has mode 0777",
       "use a folder of your own outside it instead: P belongs to user id 0" + elsewhere},
      {"root's, open to all, above", 0777, 0, nullptr, true, "folder above the data folder writable by other users",
       "P has mode 0777", "use a data folder outside it instead: P belongs to user id 0" + elsewhere},
      {"another user's", 0700, 4243, nullptr, false, "data folder owned by another user", "P belongs to user id 4243",
       "use a folder of your own instead" + elsewhere},
      {"another user's, above", 0755, 4243, nullptr, true, "folder above the data folder owned by another user",
       "P belongs to user id 4243", "use a data folder outside it instead" + elsewhere},
      {"root's, handed over", 0770, 0, "u::rwx,u:4242:rwx,g::r-x,m::rwx,o::---", false, nullptr, "", ""},
      {"root's, handed over, above", 0770, 0, "u::rwx,u:4242:rwx,g::r-x,m::rwx,o::---", true, nullptr, "", ""},
      {"root's, handed over and to another", 0770, 0, "u::rwx,u:4242:rwx,u:4243:rwx,g::r-x,m::rwx,o::---", false,
       "data folder writable by other users", "P has an access ACL that lets user id 4243 write in it",
       "use a folder of your own outside it instead: P belongs to user id 0" + elsewhere},
  };
  const auto at_folder = [](std::string text, const fs::path& folder) {
    for (auto at = text.find('P'); at != std::string::npos; at = text.find('P', at + folder.string().size())) {
      text.replace(at, 1, folder.string());
    }
    return text;
  };
  const TestHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path shared = dir.path() / "shared";
    ASSERT_TRUE(fs::create_directory(shared));
    ASSERT_EQ(::chown(shared.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
    if (c.acl != nullptr && !set_acl(shared, ACL_TYPE_ACCESS, c.acl)) GTEST_SKIP() << "no ACLs kept here";
    fs::path data = shared;
    if (c.above) {
      data = shared / "mine";
      ASSERT_TRUE(fs::create_directory(data));
      ASSERT_EQ(::chown(data.c_str(), 4242, 4242), 0);
      ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
    }
    const ChildOpen got = open_in_child(data, become_other_user);
    ASSERT_EQ(got.skipped, "");
    if (c.message == nullptr) {
      EXPECT_EQ(got.refusal, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(got.refusal.size(), 3u);
    EXPECT_EQ(got.refusal[0], c.message);
    EXPECT_EQ(got.refusal[1], at_folder(c.cause, shared));
    EXPECT_EQ(got.refusal[2], at_folder(c.remedy, shared));
  }

  // With the home folder inside the refused one, no example under it.
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const fs::path data = dir.path() / "data";
  ASSERT_TRUE(fs::create_directory(data));
  ASSERT_EQ(::chown(data.c_str(), 4242, 4242), 0);
  const TestHome inside(data);
  const ChildOpen got = open_in_child(data, become_other_user);
  ASSERT_EQ(got.skipped, "");
  ASSERT_EQ(got.refusal.size(), 3u);
  EXPECT_EQ(got.refusal[0], "folder above the data folder writable by other users");
  EXPECT_EQ(got.refusal[2], "use a data folder outside it instead: " + dir.path().string() +
                                " belongs to user id 0; give --db a path outside it (ZUV_DATA with scripts/run.sh)");
}

// A group is its owner's alone only when every fact says so; anything the
// databases do not know counts as shared.
TEST(DataFolders, AGroupIsItsOwnersAloneOnlyWhenEveryFactSaysSo) {
  const GroupFacts alone{"ana", 1000, "ana", {}, false};
  struct Case {
    const char* why;
    gid_t group;
    GroupFacts facts;
    bool alone;
  };
  const auto with = [&](auto change) {
    GroupFacts f = alone;
    change(f);
    return f;
  };
  const std::vector<Case> cases = {
      {"named as the owner, the owner's primary group, no members", 1000, alone, true},
      {"the owner listed as its one member", 1000, with([](GroupFacts& f) { f.group_members = {"ana"}; }), true},
      {"another member listed", 1000, with([](GroupFacts& f) { f.group_members = {"ana", "ben"}; }), false},
      {"another user's primary group too", 1000,
       with([](GroupFacts& f) { f.another_user_has_it_as_primary = true; }), false},
      {"not the owner's primary group", 1001, alone, false},
      {"named otherwise", 1000, with([](GroupFacts& f) { f.group_name = "staff"; }), false},
      {"a group without an entry", 1000, with([](GroupFacts& f) { f.group_name.reset(); }), false},
      {"an owner without an entry", 1000, with([](GroupFacts& f) { f.owner_name.reset(); }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(group_is_owners_alone(c.group, c.facts), c.alone) << c.why;
}

// Links on the given path are walked as the system resolves them: the
// folder that holds each one must meet the rule for folders above the data
// folder, and the link must be ours or the system's. Otherwise whoever may
// write the folder, or owns the link, can point the node at another folder
// between two starts. A link whose target is missing is named with it.
TEST(DataPath, LinksOnThePathMeetTheFolderRule) {
  enum class Link { to_real, relative_to_real, dangling, to_link_in_open, loop };
  struct Case {
    const char* why;
    mode_t holder_mode;  // the folder that holds the link
    uid_t holder_owner;  // 0: ours
    uid_t link_owner;    // 0: ours
    Link link;
    const char* below;    // a folder below the link on the path, made by the node
    const char* message;  // nullptr: accepted
    std::string cause;    // "H" stands for the holder, "D" for the test's folder
  };
  const std::vector<Case> cases = {
      {"ours, in a folder of ours", 0700, 0, 0, Link::to_real, nullptr, nullptr, ""},
      {"relative, with ..", 0700, 0, 0, Link::relative_to_real, nullptr, nullptr, ""},
      {"ours, in a sticky folder", 01777, 0, 0, Link::to_real, nullptr, nullptr, ""},
      {"a folder made below it", 0700, 0, 0, Link::to_real, "made", nullptr, ""},
      {"in a folder others may write", 0777, 0, 0, Link::to_real, nullptr,
       "folder above the data folder writable by other users", "H has mode 0777"},
      {"ours, through a link in a folder others may write", 0700, 0, 0, Link::to_link_in_open, nullptr,
       "folder above the data folder writable by other users", "D/open has mode 0777"},
      {"another user's, in a sticky folder", 01777, 0, 4242, Link::to_real, nullptr,
       "link on the data path owned by another user", "H/link belongs to user id 4242"},
      {"in a folder of another user", 0755, 4242, 0, Link::to_real, nullptr,
       "folder above the data folder owned by another user", "H belongs to user id 4242"},
      {"dangling", 0700, 0, 0, Link::dangling, nullptr, "dangling link on the data path",
       "H/link -> D/gone/data names nothing: D/gone is missing"},
      {"dangling below a folder made first", 0700, 0, 0, Link::dangling, "made", "dangling link on the data path",
       "H/link -> D/gone/data names nothing: D/gone is missing"},
      {"a loop", 0700, 0, 0, Link::loop, nullptr, std::strerror(ELOOP), "H/link"},
  };
  const TestHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    if ((c.holder_owner != 0 || c.link_owner != 0) && ::geteuid() != 0) continue;  // another owner needs root
    TempDir dir;
    const fs::path real = dir.path() / "real";
    const fs::path holder = dir.path() / "holder";
    ASSERT_TRUE(fs::create_directory(real));
    ASSERT_TRUE(fs::create_directory(holder));
    ASSERT_EQ(::chmod(real.c_str(), 0700), 0);
    const fs::path link = holder / "link";
    switch (c.link) {
      case Link::to_real: fs::create_directory_symlink(real, link); break;
      case Link::relative_to_real: fs::create_directory_symlink("../holder/../real", link); break;
      case Link::dangling: fs::create_directory_symlink(dir.path() / "gone" / "data", link); break;
      case Link::loop: fs::create_directory_symlink("link", link); break;
      case Link::to_link_in_open:
        ASSERT_TRUE(fs::create_directory(dir.path() / "open"));
        ASSERT_EQ(::chmod((dir.path() / "open").c_str(), 0777), 0);
        fs::create_directory_symlink(real, dir.path() / "open" / "second");
        fs::create_directory_symlink(dir.path() / "open" / "second", link);
        break;
    }
    if (c.link_owner != 0) {
      ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    }
    if (c.holder_owner != 0) {
      ASSERT_EQ(::chown(holder.c_str(), c.holder_owner, c.holder_owner), 0);
    }
    ASSERT_EQ(::chmod(holder.c_str(), c.holder_mode), 0);
    const fs::path data = c.below != nullptr ? link / c.below : link;
    auto store = open_store(data / "node.db");
    if (c.message == nullptr) {
      ASSERT_TRUE(store.has_value()) << store.error().message;
      const fs::path made = c.below != nullptr ? real / c.below : real;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(made / "node.db")));
      continue;
    }
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message, c.message);
    ASSERT_GE(store.error().causes.size(), 1u);
    std::string cause = c.cause;
    for (const auto& [mark, folder] : {std::pair{'H', holder}, std::pair{'D', dir.path()}}) {
      for (auto at = cause.find(mark); at != std::string::npos; at = cause.find(mark, at + folder.string().size())) {
        cause.replace(at, 1, folder.string());
      }
    }
    EXPECT_EQ(store.error().causes[0], cause);
    EXPECT_TRUE(fs::is_empty(real));
    EXPECT_FALSE(fs::exists(dir.path() / "gone"));
  }
}

// What each link refusal tells the user to do.
TEST(DataPath, LinkRefusalsSayWhatToDo) {
  const TestHome home;
  TempDir dir;
  const fs::path link = dir.path() / "link";
  fs::create_directory_symlink("gone/data", link);
  auto dangling = open_store(link / "node.db");
  ASSERT_FALSE(dangling.has_value());
  ASSERT_EQ(dangling.error().causes.size(), 2u);
  EXPECT_EQ(dangling.error().causes[1],
            "make the folder it names first: mkdir -p -m 700 " + (dir.path() / "gone" / "data").string() +
                "; or remove the link");
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));

  if (::geteuid() != 0) return;  // a link of another user needs root
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  ASSERT_TRUE(fs::create_directory(dir.path() / "gone"));
  ASSERT_TRUE(fs::create_directory(dir.path() / "gone" / "data"));
  ASSERT_EQ(::lchown(link.c_str(), 4242, 4242), 0);
  auto foreign = open_store(link / "node.db");
  ASSERT_FALSE(foreign.has_value());
  ASSERT_EQ(foreign.error().causes.size(), 2u);
  EXPECT_EQ(foreign.error().causes[1],
            std::string("its owner can point it elsewhere at any time: give the folder it names instead if it is "
                        "yours, or a folder of your own") +
                kElsewhere);
}

enum class Grant { mode, group, acl };

// A file that another user could have opened before the start is not used:
// the node refuses to start, names the file and who could open it, and
// leaves it as it was, since narrowing would not take away a descriptor
// opened before. The database and its WAL and journal are refused when
// others may write them; the shared memory and the lock file when others
// may open them at all, since a read-only descriptor can take their locks.
// Read by others where that is allowed is narrowed; group access by a group
// of ours alone is ours.
TEST(DataFiles, FilesOthersCouldHaveOpenedAreRefusedNotNarrowed) {
  struct Case {
    Grant grant;
    mode_t mode;
    const char* acl;     // for Grant::acl
    bool others_write;
    bool others_read;
    const char* who;     // the cause after the path; nullptr: the ACL's user 4242
  };
  const std::vector<Case> cases = {
      {Grant::mode, 0666, nullptr, true, true, "has mode 0666"},
      {Grant::mode, 0602, nullptr, true, false, "has mode 0602"},
      {Grant::mode, 0644, nullptr, false, true, "has mode 0644"},
      {Grant::group, 0660, nullptr, true, true, "has mode 0660 and its group (id 4243) is not its owner's alone"},
      {Grant::group, 0640, nullptr, false, true, "has mode 0640 and its group (id 4243) is not its owner's alone"},
      {Grant::acl, 0600, "u::rw-,u:4242:rw-,g::---,m::rw-,o::---", true, true, nullptr},
      {Grant::acl, 0600, "u::rw-,u:4242:r--,g::---,m::rw-,o::---", false, true, nullptr},
      {Grant::acl, 0600, "u::rw-,u:4242:rw-,g::---,m::---,o::---", false, false, nullptr},  // the mask leaves nothing
  };
  const std::vector<std::string> files = {"node.db", "node.db-wal", "node.db-shm", "node.db-journal", "node.lock"};
  const bool acls = acls_kept_here();
  const std::optional<gid_t> own_group = own_private_group();
  for (const auto& c : cases) {
    if (c.grant == Grant::group && ::geteuid() != 0) continue;  // a group we are not in needs root
    if (c.grant == Grant::acl && !acls) continue;
    for (const auto& name : files) {
      SCOPED_TRACE(::testing::Message() << name << " " << std::oct << c.mode << std::dec << " "
                                        << (c.acl != nullptr ? c.acl : ""));
      TempDir dir;
      const fs::path db = dir.path() / "node.db";
      { ASSERT_TRUE(open_store(db).has_value()); }
      const fs::path file = dir.path() / name;
      { std::ofstream(file, std::ios::app); }  // the companions are gone after a clean close
      if (c.grant == Grant::group) {
        ASSERT_EQ(::chown(file.c_str(), ::geteuid(), kSharedGroup), 0);
      }
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
      if (c.acl != nullptr) {
        ASSERT_TRUE(set_acl(file, ACL_TYPE_ACCESS, c.acl));
      }
      const bool lock_kind = name == "node.db-shm" || name == "node.lock";
      const bool refused = c.others_write || (lock_kind && c.others_read);
      const Snapshot before = snapshot(file);
      auto store = open_store(db);
      if (!refused) {
        ASSERT_TRUE(store.has_value()) << store.error().message;
        EXPECT_EQ(snapshot(file).mode, 0600u) << "narrowed";
        continue;
      }
      ASSERT_FALSE(store.has_value());
      EXPECT_EQ(store.error().message, lock_kind ? "private database file open to other users"
                                                 : "private database file writable by other users");
      ASSERT_EQ(store.error().causes.size(), 2u);
      const std::string who = c.who != nullptr ? std::string(c.who)
                                               : std::string("has an access ACL that lets user id 4242 ") +
                                                     (lock_kind ? "open it" : "write to it");
      EXPECT_EQ(store.error().causes[0], file.string() + " " + who);
      const FileRule rule = name == "node.lock"     ? FileRule::lock(file)
                            : name == "node.db-shm" ? FileRule::shared_memory(file)
                                                    : FileRule::database(db);
      EXPECT_EQ(store.error().causes[1], rule.remedy);
      EXPECT_EQ(snapshot(file), before) << "left as it was";
    }
  }
  // Group write by a group of ours alone is ours, as for folders.
  if (!own_group) return;
  for (const auto& name : files) {
    SCOPED_TRACE(name + " 0660, a group of ours alone");
    TempDir dir;
    const fs::path db = dir.path() / "node.db";
    { ASSERT_TRUE(open_store(db).has_value()); }
    const fs::path file = dir.path() / name;
    { std::ofstream(file, std::ios::app); }
    ASSERT_EQ(::chown(file.c_str(), ::geteuid(), *own_group), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
    auto store = open_store(db);
    ASSERT_TRUE(store.has_value()) << store.error().message;
    EXPECT_EQ(snapshot(file).mode, 0600u);
  }
}

// What the system's list of locks says of a file's whole-file lock: the
// holder of the granted lock, not a waiter's, of that file alone; a holder
// outside the pid namespace is shown as 0 or -1, which names nobody.
TEST(FileLocks, TheHolderIsReadFromTheSystemsList) {
  const dev_t device = makedev(0xfe, 0x01);
  const std::string list =
      "1: POSIX  ADVISORY  WRITE 111 fe:01:77 0 EOF\n"
      "2: FLOCK  ADVISORY  WRITE 222 fe:01:77 0 EOF\n"
      "2: -> FLOCK  ADVISORY  WRITE 333 fe:01:77 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 444 fe:02:78 0 EOF\n"
      "4: FLOCK  ADVISORY  WRITE 555 fe:01:78 0 EOF\n"
      "5: FLOCK  ADVISORY  WRITE -1 fe:01:79 0 EOF\n"
      "6: OFDLCK ADVISORY  WRITE -1 fe:01:80 0 EOF\n";
  struct Case {
    ino_t inode;
    std::optional<pid_t> holder;
  };
  const std::vector<Case> cases = {{77, 222}, {78, 555}, {79, std::nullopt}, {80, std::nullopt}, {81, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(flock_holder(list, device, c.inode), c.holder) << c.inode;
}

// A lock that another process holds is named with its file and holder; a
// holder of another user (who opened the file before it was ours alone) is
// beaten by the remedy, which takes the file away from under it.
TEST(FileLocks, ALockHeldElsewhereNamesTheFileAndItsHolder) {
  for (const bool other_user : {false, true}) {
    SCOPED_TRACE(other_user ? "held by another user" : "held by the same user");
    if (other_user && ::geteuid() != 0) continue;  // becoming another user needs root
    TempDir dir;
    const fs::path db = dir.path() / "node.db";
    const fs::path lock = dir.path() / "node.lock";
    { ASSERT_TRUE(open_store(db).has_value()); }
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char byte = 'x';
      if ((other_user && !become_other_user().empty()) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) byte = 'n';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(done[0], &byte, 1);
      ::_exit(0);
    }
    ::close(fd);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    auto refused = open_store(db);
    const uid_t holder = other_user ? 4242 : ::geteuid();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "private database in use");
    ASSERT_EQ(refused.error().causes.size(), 3u);
    EXPECT_EQ(refused.error().causes[0], std::strerror(EWOULDBLOCK));
    EXPECT_EQ(refused.error().causes[1], lock.string() + " is held by process " + std::to_string(pid) +
                                             " (node_tests) of user id " + std::to_string(holder));
    if (other_user) {
      EXPECT_EQ(refused.error().causes[2],
                "another user may hold it for ever: remove it, with no node of yours running on the database (the "
                "node makes it anew): rm " +
                    lock.string());
      ASSERT_TRUE(fs::remove(lock));
      auto after = open_store(db);
      EXPECT_TRUE(after.has_value()) << after.error().message;
    } else {
      EXPECT_EQ(refused.error().causes[2], "stop the node that holds it, or give this one a data folder of its own "
                                           "(--db, or ZUV_DATA with scripts/run.sh)");
    }
    (void)!::write(done[1], &byte, 1);
    ::waitpid(pid, nullptr, 0);
    for (int p : {ready[0], ready[1], done[0], done[1]}) ::close(p);
  }
}

}  // namespace
}  // namespace zuv::node
