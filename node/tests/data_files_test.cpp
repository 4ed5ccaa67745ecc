// Another local user who can write in the node's data folder plants names
// there: links to files elsewhere, a FIFO, a second name of some file. The
// node must refuse them without touching what they point at; and it must
// refuse a data folder others can write before it opens anything in it.
// Run as root, where the kernel's own link protection does not apply, the
// victims sit in another folder and their modes are compared before and
// after.
#include "node/data_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/tests/temp_dir.hpp"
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

// Folders that someone else can add names to are refused before anything
// is made in them, sticky or not (in a sticky folder others still make the
// names we have not made yet); a folder writable by a group of its owner
// alone is private.
TEST(DataFolders, FoldersOthersCanWriteAreRefusedBeforeAnythingIsOpened) {
  struct Case {
    mode_t mode;
    uid_t owner;  // 0: ours (the test runs as root or skips the foreign rows)
    Group group;
    const char* expected;  // nullptr: accepted
    const char* cause;
  };
  constexpr const char* kWritable = "data folder writable by other users";
  constexpr const char* kForeign = "data folder owned by another user";
  const std::vector<Case> cases = {
      {0700, 0, Group::shared, nullptr, nullptr},
      {0755, 0, Group::shared, nullptr, nullptr},
      {0775, 0, Group::ours_alone, nullptr, nullptr},
      {0770, 0, Group::ours_alone, nullptr, nullptr},
      {01777, 0, Group::shared, kWritable, "has mode 1777"},
      {01777, 0, Group::ours_alone, kWritable, "has mode 1777"},
      {0777, 0, Group::shared, kWritable, "has mode 0777"},
      {0702, 0, Group::ours_alone, kWritable, "has mode 0702"},
      {0770, 0, Group::shared, kWritable, "has mode 0770 and its group (id 4243) is not its owner's alone"},
      {01770, 0, Group::shared, kWritable, "has mode 1770 and its group (id 4243) is not its owner's alone"},
      {01777, 4242, Group::shared, kForeign, "belongs to user id 4242"},
      {0700, 4242, Group::shared, kForeign, "belongs to user id 4242"},
  };
  const uid_t me = ::geteuid();
  const std::optional<gid_t> own_group = own_private_group();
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
    ASSERT_GE(store.error().causes.size(), 1u);
    EXPECT_EQ(store.error().causes[0], data.string() + " " + c.cause);
    if (c.expected == kWritable) {
      // The refusal says how to make the folder private.
      ASSERT_EQ(store.error().causes.size(), 2u);
      EXPECT_EQ(store.error().causes[1],
                "make it private: chmod go-w " + data.string() + ", or chmod 700 " + data.string());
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
      {0775, 0, Group::shared, kWritable, "has mode 0775 and its group (id 4243) is not its owner's alone"},
      {0755, 4242, Group::shared, kForeign, "belongs to user id 4242"},
      {01777, 4242, Group::shared, kForeign, "belongs to user id 4242"},
  };
  const std::optional<gid_t> own_group = own_private_group();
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
      if (c.expected == kWritable) {
        ASSERT_EQ(store.error().causes.size(), 2u);
        EXPECT_EQ(store.error().causes[1], "make it private: chmod go-w " + changed.string() +
                                               ", or make it sticky: chmod +t " + changed.string());
      }
      EXPECT_TRUE(fs::is_empty(data));
    }
  }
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

}  // namespace
}  // namespace zuv::node
