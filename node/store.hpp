#pragma once
// The node's block store: one SQLite file guarded by a companion lock file.
// This header holds the row-level half (files, schema, statements); the
// chain-level half that reads and writes blocks is in chain_store.hpp.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "node/data_files.hpp"
#include "node/file_lock.hpp"
#include "node/sqlite.hpp"

namespace zuv::node {

inline constexpr std::int64_t kMaxStoredBlocks = 8192;

// "data/private-node.db" -> "data/private-node.lock"; a path without an
// extension gets ".lock". A database that is itself named "*.lock" would be
// its own lock file, so its lock is the path with ".lock" appended.
std::filesystem::path lock_path_for(const std::filesystem::path& db_path);

// The database connection together with the lock that makes it ours and
// the guard that keeps SQLite's files those of the checked folder (it goes
// after the connection, which removes its companions by name on closing).
struct StoreHandle {
  FileLock lock;
  SqliteFileGuard guard;
  Database db;
};

// Creates the parent folder, takes the lock, opens the database, refuses an
// older layout, runs the schema batch, checks or records the network row and
// the size limits. Reading the rows is left to the chain-level open.
Result<StoreHandle> open_store(const std::filesystem::path& db_path);

Result<void> store_network_meta(Database& db, std::string_view network);

struct CanonicalSize {
  std::int64_t rows = 0;
  std::int64_t characters = 0;
};
Result<CanonicalSize> canonical_chain_size(Database& db);

struct CanonicalRow {
  std::uint64_t height = 0;
  std::string id;
  std::string data;
};
// The canonical rows in height order, read but not yet verified.
Result<std::vector<CanonicalRow>> load_canonical_rows(Database& db);

struct BlockRow {
  std::string id;
  std::string data;
};
// One transaction: drops the canonical rows from `first_height` up, offers
// every block row (a present id keeps its first text) and indexes them at
// first_height, first_height + 1, ... On any failure the transaction is
// rolled back and the first error returned.
Result<void> write_canonical_suffix(Database& db, std::uint64_t first_height, std::span<const BlockRow> rows);

}  // namespace zuv::node
