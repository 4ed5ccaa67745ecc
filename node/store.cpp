#include "node/store.hpp"

#include <system_error>

#include "common/constants.hpp"
#include "common/file_io.hpp"
#include "node/data_files.hpp"

namespace zuv::node {

namespace {

constexpr std::string_view kSchemaBatch =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; "
    "CREATE TABLE IF NOT EXISTS private_meta(key TEXT PRIMARY KEY,value TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS private_blocks(id TEXT PRIMARY KEY,data TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS private_canonical(height INTEGER PRIMARY KEY,id TEXT NOT NULL "
    "REFERENCES private_blocks(id));";

Result<void> check_network_row(Database& db) {
  auto stmt = db.prepare("SELECT value FROM private_meta WHERE key='network'");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return store_network_meta(db, CHAIN_NETWORK);
  auto value = stmt->column_text(0);
  if (!value) return fail(value.error());
  if (*value != CHAIN_NETWORK) return fail("wrong database network");
  return {};
}

}  // namespace

std::filesystem::path lock_path_for(const std::filesystem::path& db_path) {
  std::filesystem::path lock = db_path;
  lock.replace_extension("lock");
  if (lock == db_path) {
    lock = db_path;
    lock += ".lock";
  }
  return lock;
}

Result<StoreHandle> open_store(const std::filesystem::path& db_path) {
  // The folder is made where missing and checked before any file in it is
  // opened, and every file is then opened in the folder that was checked.
  const std::string db_name = db_path.filename().string();
  auto folder = DataFolder::open(db_path.parent_path(), {.make_missing = true, .db_name = db_name});
  if (!folder) return fail(folder.error());
  auto lock = lock_file_exclusive(*folder, lock_path_for(db_path).filename().string());
  if (!lock) return fail(lock.error());
  auto checked = prepare_private_database(*folder, db_name);
  if (!checked) return fail(checked.error());
  // SQLite names its files by path; the guard makes it open them in the
  // folder that was checked. What it holds is compared with what was
  // checked all the same, once the database is open (before it is read) and
  // once the WAL and shared-memory files are (before anything is written
  // through them).
  auto guard = SqliteFileGuard::install(*folder, db_name, *checked);
  if (!guard) return fail(guard.error());
  // A file the guard kept from SQLite is the reason of what failed, and ends
  // the open even where SQLite went on (with a read-only fallback).
  const auto explained = [&](Error e) { return guard->refusal().value_or(std::move(e)); };
  const OpenFileWatch watch;
  auto db = Database::open(folder->file(db_name));
  if (!db) return fail(explained(db.error()));
  if (auto r = check_database_files_held(*folder, db_name, *checked, watch, false); !r) return fail(r.error());

  // An older layout is refused before anything is written to it.
  {
    auto stmt = db->prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='chain'");
    if (!stmt) return fail(explained(stmt.error()));
    auto row = stmt->step();
    if (!row) return fail(explained(row.error()));
    if (*row && stmt->column_int64(0) != 0) return fail("v1 database detected; use a separate v2 file");
  }
  // A new database's switch to WAL mode opens the WAL at the next read.
  if (auto r = db->exec_batch("PRAGMA journal_mode=WAL; SELECT count(*) FROM sqlite_master"); !r) {
    return fail(explained(r.error()));
  }
  if (auto refused = guard->refusal()) return fail(*refused);
  if (auto r = check_database_files_held(*folder, db_name, *checked, watch, true); !r) return fail(r.error());
  if (auto r = db->exec_batch(kSchemaBatch); !r) return fail(r.error());
  if (auto r = check_network_row(*db); !r) return fail(r.error());
  auto size = canonical_chain_size(*db);
  if (!size) return fail(size.error());
  if (size->rows > kMaxStoredBlocks || size->characters > static_cast<std::int64_t>(MAX_CHAIN_JSON_BYTES)) {
    return fail("development database limits");
  }
  return StoreHandle{std::move(*lock), std::move(*guard), std::move(*db)};
}

Result<void> store_network_meta(Database& db, std::string_view network) {
  return db.run("INSERT INTO private_meta VALUES('network',?1)", {network});
}

Result<CanonicalSize> canonical_chain_size(Database& db) {
  auto stmt = db.prepare(
      "SELECT count(*),coalesce(sum(length(b.data)),0) FROM private_canonical c JOIN private_blocks b ON "
      "b.id=c.id");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("query returned no rows");
  return CanonicalSize{stmt->column_int64(0), stmt->column_int64(1)};
}

Result<std::vector<CanonicalRow>> load_canonical_rows(Database& db) {
  auto stmt = db.prepare(
      "SELECT c.height,b.id,b.data FROM private_canonical c JOIN private_blocks b ON b.id=c.id ORDER BY "
      "c.height");
  if (!stmt) return fail(stmt.error());
  std::vector<CanonicalRow> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    auto height = stmt->column_unsigned(0);
    if (!height) return fail(height.error());
    auto id = stmt->column_text(1);
    if (!id) return fail(id.error());
    auto data = stmt->column_text(2);
    if (!data) return fail(data.error());
    rows.push_back(CanonicalRow{*height, std::move(*id), std::move(*data)});
  }
  return rows;
}

Result<void> write_canonical_suffix(Database& db, std::uint64_t first_height, std::span<const BlockRow> rows) {
  if (auto r = db.run("BEGIN DEFERRED"); !r) return fail(r.error());
  auto body = [&]() -> Result<void> {
    if (auto r = db.run("DELETE FROM private_canonical WHERE height>=?1", {static_cast<std::int64_t>(first_height)});
        !r) {
      return r;
    }
    std::uint64_t height = first_height;
    for (const BlockRow& row : rows) {
      if (auto r = db.run("INSERT OR IGNORE INTO private_blocks(id,data) VALUES(?1,?2)",
                          {std::string_view(row.id), std::string_view(row.data)});
          !r) {
        return r;
      }
      if (auto r = db.run("INSERT INTO private_canonical(height,id) VALUES(?1,?2)",
                          {static_cast<std::int64_t>(height), std::string_view(row.id)});
          !r) {
        return r;
      }
      ++height;
    }
    return db.run("COMMIT");
  };
  auto result = body();
  if (!result && db.in_transaction()) (void)db.run("ROLLBACK");
  return result;
}

}  // namespace zuv::node
