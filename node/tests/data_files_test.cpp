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

enum class Plant { symlink, dangling_symlink, hard_link, fifo };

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

// Folders that someone else can add names to are refused before anything
// is made in them; a sticky folder of ours is not (nobody else can move our
// names there, and what they plant is refused file by file above).
TEST(DataFolders, FoldersOthersCanWriteAreRefusedBeforeAnythingIsOpened) {
  struct Case {
    mode_t mode;
    uid_t owner;  // 0: ours (the test runs as root or skips the foreign rows)
    const char* expected;  // nullptr: accepted
    const char* cause;
  };
  constexpr const char* kWritable = "data folder writable by other users";
  constexpr const char* kForeign = "data folder owned by another user";
  const std::vector<Case> cases = {
      {0700, 0, nullptr, nullptr},
      {0755, 0, nullptr, nullptr},
      {01777, 0, nullptr, nullptr},
      {0777, 0, kWritable, "has mode 0777"},
      {0770, 0, kWritable, "has mode 0770"},
      {0702, 0, kWritable, "has mode 0702"},
      {01770, 0, nullptr, nullptr},
      {01777, 4242, kForeign, "belongs to user id 4242"},
      {0700, 4242, kForeign, "belongs to user id 4242"},
  };
  const uid_t me = ::geteuid();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode << std::dec << " owner " << c.owner);
    if (c.owner != 0 && me != 0) continue;  // making a folder of another user needs root
    TempDir dir;
    const fs::path data = dir.path() / "data";
    ASSERT_TRUE(fs::create_directory(data));
    ASSERT_EQ(::chmod(data.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(data.c_str(), c.owner, c.owner), 0);
    }
    auto store = open_store(data / "node.db");
    if (c.expected == nullptr) {
      EXPECT_TRUE(store.has_value()) << store.error().message;
      continue;
    }
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message, c.expected);
    ASSERT_EQ(store.error().causes.size(), 1u);
    EXPECT_EQ(store.error().causes[0], data.string() + " " + c.cause);
    EXPECT_TRUE(fs::is_empty(data));
  }
}

}  // namespace
}  // namespace zuv::node
