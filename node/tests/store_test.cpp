#include "node/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "common/tests/temp_dir.hpp"
#include "node/tests/killed_writer.hpp"

namespace zuv::node {
namespace {

std::string text_query(Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error().message);
  if (!stmt) return {};
  auto row = stmt->step();
  if (!row || !*row) return "<none>";
  if (stmt->column_type(0) == SQLITE_INTEGER) return std::to_string(stmt->column_int64(0));
  auto t = stmt->column_text(0);
  return t ? *t : "<not text>";
}

std::vector<BlockRow> rows_named(std::string_view prefix, int from, int to) {
  std::vector<BlockRow> rows;
  for (int i = from; i < to; ++i) {
    std::string id = std::string(prefix) + std::to_string(i);
    rows.push_back({id, "{\"block\":\"" + id + "\"}"});
  }
  return rows;
}

std::vector<std::string> canonical_ids(Database& db) {
  std::vector<std::string> ids;
  auto rows = load_canonical_rows(db);
  EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().message);
  if (!rows) return ids;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    EXPECT_EQ((*rows)[i].height, i);
    ids.push_back((*rows)[i].id);
  }
  return ids;
}

TEST(StoreLockPath, ReplacesOrAddsTheExtension) {
  struct Case {
    const char* db;
    const char* lock;
  } cases[] = {
      {"data/private-node.db", "data/private-node.lock"},
      {"node", "node.lock"},
      {"/tmp/a.b.sqlite", "/tmp/a.b.lock"},
      {"x.lock", "x.lock.lock"},  // would otherwise lock the database file itself
      {"dir/y.lock", "dir/y.lock.lock"},
  };
  for (const auto& c : cases) EXPECT_EQ(lock_path_for(c.db).string(), c.lock) << c.db;
}

TEST(StoreOpen, CreatesFolderSchemaAndNetworkRowInWalMode) {
  TempDir dir;
  const auto path = dir.path() / "new" / "deeper" / "private-node.db";
  auto store = open_store(path);
  ASSERT_TRUE(store.has_value()) << store.error().message;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "new" / "deeper" / "private-node.lock"));
  EXPECT_EQ(text_query(store->db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(text_query(store->db, "PRAGMA synchronous"), "2");  // FULL
  EXPECT_EQ(text_query(store->db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(text_query(store->db, "SELECT group_concat(name,',') FROM (SELECT name FROM sqlite_master WHERE "
                                  "type='table' ORDER BY name)"),
            "private_blocks,private_canonical,private_meta");
  EXPECT_EQ(text_query(store->db, "SELECT key||'='||value FROM private_meta"), "network=zuv-shielded-devnet-2");
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The folders the store makes are 0700 and its four files 0600, whatever the
// umask, and the store opens again on them; a database left readable by
// others by an earlier run is narrowed (one they could write is refused,
// in data_files_test).
TEST(StoreFiles, OwnerOnlyWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0000}, mode_t{0002}, mode_t{0022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    const mode_t before = ::umask(mask);
    {
      auto store = open_store(dir.path() / "a" / "b" / "node.db");
      ::umask(before);
      ASSERT_TRUE(store.has_value()) << store.error().message;
      ASSERT_TRUE(store->db.run("INSERT INTO private_meta VALUES('x','y')").has_value());
      for (const char* folder : {"a", "a/b"}) EXPECT_EQ(mode_of(dir.path() / folder), 0700u) << folder;
      for (const char* file : {"a/b/node.db", "a/b/node.db-wal", "a/b/node.db-shm", "a/b/node.lock"}) {
        EXPECT_EQ(mode_of(dir.path() / file), 0600u) << file;
      }
    }
    ::umask(mask);
    auto again = open_store(dir.path() / "a" / "b" / "node.db");
    ::umask(before);
    EXPECT_TRUE(again.has_value()) << again.error().message;
  }

  TempDir dir;
  std::FILE* f = std::fopen((dir.path() / "node.db").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ::chmod((dir.path() / "node.db").c_str(), 0644);
  auto store = open_store(dir.path() / "node.db");
  ASSERT_TRUE(store.has_value()) << store.error().message;
  EXPECT_EQ(mode_of(dir.path() / "node.db"), 0600u);
}

// Files of another user are refused before they are used: a lock file that
// user could hold, a database they could read, shared memory they could lock.
TEST(StoreFiles, FilesOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
  for (const char* file : {"node.lock", "node.db", "node.db-shm", "node.db-wal"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    { auto first = open_store(dir.path() / "node.db"); ASSERT_TRUE(first.has_value()); }
    std::FILE* f = std::fopen((dir.path() / file).c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(::chown((dir.path() / file).c_str(), 4242, 4242), 0);
    auto refused = open_store(dir.path() / "node.db");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "private database file owned by another user");
    ASSERT_EQ(refused.error().causes.size(), 1u);
    EXPECT_EQ(refused.error().causes[0], (dir.path() / file).string() + " belongs to user id 4242");
  }
}

TEST(StoreOpen, SecondOpenIsRefusedUntilTheFirstEnds) {
  TempDir dir;
  const auto path = dir.path() / "private-node.db";
  {
    auto first = open_store(path);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    auto second = open_store(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, "private database in use");
    ASSERT_EQ(second.error().causes.size(), 3u);
    EXPECT_FALSE(second.error().causes[0].empty());
    EXPECT_EQ(second.error().causes[1], (dir.path() / "private-node.lock").string() + " is held by process " +
                                            std::to_string(::getpid()) + " (node_tests) of user id " +
                                            std::to_string(::geteuid()));
  }
  auto again = open_store(path);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "private-node.lock"));
}

TEST(StoreOpen, RefusesOlderLayoutAndOtherNetworkWithoutTouchingThem) {
  TempDir dir;
  const auto v1 = dir.path() / "v1.db";
  {
    auto db = Database::open(v1);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->run("CREATE TABLE chain(x)").has_value());
  }
  auto refused = open_store(v1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "v1 database detected; use a separate v2 file");
  {
    auto db = Database::open(v1);
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(text_query(*db, "SELECT count(*) FROM sqlite_master"), "1");
    EXPECT_EQ(text_query(*db, "PRAGMA journal_mode"), "delete");
  }

  const auto other = dir.path() / "other.db";
  {
    auto store = open_store(other);
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store->db.run("UPDATE private_meta SET value='zuv-shielded-devnet-1'").has_value());
  }
  auto wrong = open_store(other);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message, "wrong database network");

  // A network value that is not text is the reading error, not a mismatch.
  {
    auto db = Database::open(other);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->run("UPDATE private_meta SET value=x'7a'").has_value());
  }
  auto not_text = open_store(other);
  ASSERT_FALSE(not_text.has_value());
  EXPECT_NE(not_text.error().message, "wrong database network");
}

TEST(StoreOpen, SizeLimitsCountRowsAndCharacters) {
  struct Case {
    const char* why;
    int rows;
    std::size_t data_len;
    std::size_t extra_in_first;
    bool ok;
  } cases[] = {
      {"8192 rows pass", 8192, 10, 0, true},
      {"8193 rows fail", 8193, 10, 0, false},
      {"exactly 32 MiB of data passes", 2, 16777216, 0, true},
      {"one character more fails", 2, 16777216, 1, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir.path() / ("limits" + std::to_string(n++) + ".db");
    {
      auto store = open_store(path);
      ASSERT_TRUE(store.has_value());
      std::vector<BlockRow> rows;
      for (int i = 0; i < c.rows; ++i) {
        std::string data(c.data_len + (i == 0 ? c.extra_in_first : 0), 'x');
        rows.push_back({"id" + std::to_string(i), std::move(data)});
      }
      ASSERT_TRUE(write_canonical_suffix(store->db, 0, rows).has_value());
    }
    auto reopened = open_store(path);
    EXPECT_EQ(reopened.has_value(), c.ok) << c.why;
    if (!c.ok && !reopened) {
      EXPECT_EQ(reopened.error().message, "development database limits") << c.why;
    }
  }
}

TEST(StoreWrite, ForkKeepsPrefixRewritesSuffixAndKeepsOldBlocks) {
  TempDir dir;
  auto store = open_store(dir.path() / "fork.db");
  ASSERT_TRUE(store.has_value());
  auto main_rows = rows_named("a", 0, 8);
  ASSERT_TRUE(write_canonical_suffix(store->db, 0, main_rows).has_value());

  // Keep 0..4, continue with four other blocks at heights 5..8.
  auto fork_rows = rows_named("b", 5, 9);
  ASSERT_TRUE(write_canonical_suffix(store->db, 5, fork_rows).has_value());
  std::vector<std::string> expected = {"a0", "a1", "a2", "a3", "a4", "b5", "b6", "b7", "b8"};
  EXPECT_EQ(canonical_ids(store->db), expected);
  EXPECT_EQ(text_query(store->db, "SELECT count(*) FROM private_blocks"), "12");

  // A present id keeps its first text.
  std::vector<BlockRow> again = {{"a5", "changed"}};
  ASSERT_TRUE(write_canonical_suffix(store->db, 5, again).has_value());
  EXPECT_EQ(text_query(store->db, "SELECT data FROM private_blocks WHERE id='a5'"), "{\"block\":\"a5\"}");
}

TEST(StoreWrite, FailureRollsBackTheWholeTransaction) {
  TempDir dir;
  auto store = open_store(dir.path() / "rollback.db");
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(write_canonical_suffix(store->db, 0, rows_named("a", 0, 6)).has_value());
  ASSERT_TRUE(store->db
                  .run("CREATE TRIGGER refuse BEFORE INSERT ON private_canonical WHEN new.id='c4' "
                       "BEGIN SELECT RAISE(ABORT,'refused by test trigger'); END")
                  .has_value());
  auto r = write_canonical_suffix(store->db, 2, rows_named("c", 2, 6));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "refused by test trigger");
  EXPECT_FALSE(store->db.in_transaction());
  std::vector<std::string> expected = {"a0", "a1", "a2", "a3", "a4", "a5"};
  EXPECT_EQ(canonical_ids(store->db), expected);
  EXPECT_EQ(text_query(store->db, "SELECT count(*) FROM private_blocks"), "6");
}

TEST(StoreStatements, ParameterCountMustMatch) {
  TempDir dir;
  auto store = open_store(dir.path() / "params.db");
  ASSERT_TRUE(store.has_value());
  EXPECT_FALSE(store->db.run("INSERT INTO private_blocks(id,data) VALUES(?1,?2)", {std::string_view("x")}));
  EXPECT_FALSE(store->db.run("DELETE FROM private_canonical", {std::int64_t{1}}));
  EXPECT_EQ(text_query(store->db, "SELECT count(*) FROM private_blocks"), "0");
}

// A writer killed at any moment leaves a database that opens and holds a
// complete canonical index: either before or after each transaction.
TEST(StoreCrash, KilledWriterLeavesAnOpenableDatabase) {
  TempDir dir;
  const auto path = dir.path() / "crash.db";
  for (int round = 0; round < 3; ++round) {
    kill_writer_midway(
        [&](const std::function<void()>& committed) {
          auto store = open_store(path);
          if (!store) ::_exit(3);
          for (int i = 0;; ++i) {
            // Alternate between a long chain and a fork of it, so a kill can
            // land inside a delete-and-rewrite.
            const int len = 50 + (i % 7) * 10;
            auto rows = rows_named(i % 2 ? "p" : "q", 0, len);
            if (!write_canonical_suffix(store->db, 0, rows)) ::_exit(4);
            committed();
          }
        },
        std::chrono::milliseconds(150 + 70 * round));
    if (HasFatalFailure()) return;

    auto store = open_store(path);
    ASSERT_TRUE(store.has_value()) << store.error().message;
    auto ids = canonical_ids(store->db);
    ASSERT_FALSE(ids.empty());
    const char family = ids[0][0];
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], std::string(1, family) + std::to_string(i));
    EXPECT_EQ(text_query(store->db, "PRAGMA integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace zuv::node
