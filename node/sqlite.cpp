#include "node/sqlite.hpp"

#include "node/data_files.hpp"

#include <climits>
#include <cstdio>

namespace zuv::node {

namespace {

Error sqlite_error(sqlite3* db, int code) {
  if (db != nullptr && sqlite3_errcode(db) == code) return Error(sqlite3_errmsg(db));
  return Error(sqlite3_errstr(code));
}

}  // namespace

Result<Database> Database::open(const std::filesystem::path& path) {
  route_sqlite_file_calls();
  sqlite3* raw = nullptr;
  // NOFOLLOW: a path with a link anywhere in it is refused, and the
  // database, WAL and shared-memory files are never opened through one.
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, kFlags, nullptr);
  Database db;
  db.db_.reset(raw);  // closed on every path, also when the open failed
  if (rc != SQLITE_OK) return fail(sqlite_error(raw, rc));
  sqlite3_extended_result_codes(raw, 0);
  return db;
}

Error Database::last_error() const { return Error(sqlite3_errmsg(db_.get())); }

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

Result<void> Database::exec_batch(std::string_view sql) {
  const char* rest = sql.data();
  const char* end = sql.data() + sql.size();
  while (rest < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_.get(), rest, static_cast<int>(end - rest), &raw, &tail);
    if (rc != SQLITE_OK) return fail(sqlite_error(db_.get(), rc));
    rest = tail;
    if (raw == nullptr) continue;  // white space or a comment
    Statement stmt(db_.get(), raw);
    for (;;) {
      auto row = stmt.step();
      if (!row) return fail(row.error());
      if (!*row) break;
    }
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql, std::initializer_list<SqlValue> values) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_error(db_.get(), rc));
  if (raw == nullptr) return fail("empty statement");
  Statement stmt(db_.get(), raw);
  const int expected = sqlite3_bind_parameter_count(raw);
  if (expected != static_cast<int>(values.size())) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "wrong number of parameters: statement takes %d, %zu given", expected,
                  values.size());
    return fail(msg);
  }
  int index = 1;
  for (const SqlValue& v : values) {
    int brc = SQLITE_OK;
    if (const auto* n = std::get_if<std::int64_t>(&v)) {
      brc = sqlite3_bind_int64(raw, index, *n);
    } else {
      const auto text = std::get<std::string_view>(v);
      if (text.size() > static_cast<std::size_t>(INT_MAX)) return fail(sqlite_error(nullptr, SQLITE_TOOBIG));
      brc = sqlite3_bind_text(raw, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (brc != SQLITE_OK) return fail(sqlite_error(db_.get(), brc));
    ++index;
  }
  return stmt;
}

Result<void> Database::run(std::string_view sql, std::initializer_list<SqlValue> values) {
  auto stmt = prepare(sql, values);
  if (!stmt) return fail(stmt.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(db_, rc));
}

Result<std::string> Statement::column_text(int i) const {
  if (sqlite3_column_type(stmt_.get(), i) != SQLITE_TEXT) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "invalid column type at index %d: expected text", i);
    return fail(msg);
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), i));
  const int n = sqlite3_column_bytes(stmt_.get(), i);
  return std::string(text, static_cast<std::size_t>(n));
}

Result<std::uint64_t> Statement::column_unsigned(int i) const {
  if (sqlite3_column_type(stmt_.get(), i) != SQLITE_INTEGER) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "invalid column type at index %d: expected integer", i);
    return fail(msg);
  }
  const std::int64_t v = sqlite3_column_int64(stmt_.get(), i);
  if (v < 0) {
    char msg[80];
    std::snprintf(msg, sizeof msg, "integer %lld at index %d out of range", static_cast<long long>(v), i);
    return fail(msg);
  }
  return static_cast<std::uint64_t>(v);
}

}  // namespace zuv::node
