#pragma once
// A small owning wrapper over the SQLite C API. Statements are prepared for
// one use and take their values by position only, so outside text never
// becomes part of a query. Failures carry SQLite's own message text.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace zuv::node {

// A value bound to a statement parameter.
using SqlValue = std::variant<std::int64_t, std::string_view>;

class Statement;

class Database {
 public:
  // Opens read-write, creating the file when missing. The connection is used
  // by one thread at a time (the node state lock), so SQLite's own
  // connection mutex is switched off. A path that goes through a symbolic
  // link anywhere is refused (SQLite's "unable to open database file"), and
  // SQLite opens the WAL and shared-memory files without following links.
  static Result<Database> open(const std::filesystem::path& path);

  // Runs a batch of statements separated by semicolons, each once; rows that
  // a statement answers (the journal-mode pragma) are ignored.
  Result<void> exec_batch(std::string_view sql);

  // Prepares `sql` and binds `values` by position. A statement whose
  // parameter count differs from the number of values fails before it runs.
  Result<Statement> prepare(std::string_view sql, std::initializer_list<SqlValue> values = {});

  // Prepares, binds and steps a statement that answers no row.
  Result<void> run(std::string_view sql, std::initializer_list<SqlValue> values = {});

  bool in_transaction() const;
  sqlite3* handle() const { return db_.get(); }
  Error last_error() const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

class Statement {
 public:
  // Advances to the next row: true with a row, false when done.
  Result<bool> step();

  std::int64_t column_int64(int i) const { return sqlite3_column_int64(stmt_.get(), i); }
  int column_type(int i) const { return sqlite3_column_type(stmt_.get(), i); }
  // The column as text; fails unless the stored value is text.
  Result<std::string> column_text(int i) const;
  // The column as an unsigned integer; fails unless the value is a
  // non-negative integer.
  Result<std::uint64_t> column_unsigned(int i) const;

 private:
  friend class Database;
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), stmt_(s) {}
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

}  // namespace zuv::node
