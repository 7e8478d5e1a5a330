/*
 * Helpers for reading, building and trimming the SQLite files of a split. The readers open a
 * query-only connection for each call and pass errors up unchanged. A build starts from
 * `open_database_to_build` or `open_to_build`, which trade durability for speed, and ends with
 * `seal_built_database`, which checks the file and switches it to WAL. Clearing the old files
 * before a build matters as much as the build itself, since SQLite pairs a database with its side
 * files by name.
 */
#include "core/account_split/split_db_utils.hpp"

#include <system_error>

#include "core/account_split/read_only_access.hpp"
#include "core/account_split/split_error.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<std::int64_t> database_live_bytes(const std::filesystem::path& database) {
  auto connection = open_query_only(database);
  if (!connection) return tl::unexpected(connection.error());
  auto page_size = query_int(**connection, "PRAGMA page_size");
  if (!page_size) return page_size;
  auto page_count = query_int(**connection, "PRAGMA page_count");
  if (!page_count) return page_count;
  auto free_pages = query_int(**connection, "PRAGMA freelist_count");
  if (!free_pages) return free_pages;
  // Free pages are left out because a compact copy does not carry them: 100 pages of 4096 bytes
  // with 20 free count as 80 * 4096 = 327680 bytes.
  const std::int64_t used = *page_count - *free_pages;
  if (*page_size < 1 || used < 1) return 0;
  return *page_size * used;
}

Result<std::unordered_map<std::string, std::string>> media_paths_for_cids(const std::filesystem::path& database,
                                                                          std::span<const std::string> cids) {
  auto connection = open_query_only(database);
  if (!connection) return tl::unexpected(connection.error());
  std::unordered_map<std::string, std::string> paths;
  for (const auto& cid : cids) {
    auto path = query_optional(
        **connection, "SELECT relative_path FROM media_index WHERE cid = ?1",
        [](const Statement& row) { return row.column_text(0); }, cid);
    if (!path) return tl::unexpected(path.error());
    // The outer value is the query's success and the inner one the row. A missing row and an empty
    // path are both left out, so callers can use `contains` to ask whether an id has a path. A
    // repeated id keeps its first entry.
    if (*path && !(*path)->empty()) paths.emplace(cid, std::move(**path));
  }
  return paths;
}

Result<std::optional<std::string>> read_config_at(const std::filesystem::path& database, std::string_view key) {
  auto connection = open_query_only(database);
  if (!connection) return tl::unexpected(connection.error());
  // A row holding empty text comes back as an empty string, which callers can tell from an absent
  // row.
  return query_optional(
      **connection, "SELECT value FROM config WHERE key = ?1", [](const Statement& row) { return row.column_text(0); },
      key);
}

Result<bool> table_exists(Connection& connection, std::string_view table) {
  // Looks in the main database's schema, not in attached ones, and does not count views. The name
  // is compared with case, although SQL itself ignores case in table names.
  auto found = query_optional(
      connection, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1",
      [](const Statement& row) { return row.column_int(0); }, table);
  if (!found) return tl::unexpected(found.error());
  return found->has_value();
}

Result<void> remove_database_files(const std::filesystem::path& database) {
  // The empty suffix is the database file itself. Side files must go too: SQLite could take a
  // leftover "-wal" or "-journal" as belonging to a new database of the same name.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::path file = database;
    file += suffix;
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error && error != std::errc::no_such_file_or_directory) {
      return fail("no se pudo borrar " + file.string() + ": " + error.message());
    }
  }
  return {};
}

Result<std::unique_ptr<Connection>> open_database_to_build(const std::filesystem::path& target,
                                                           const std::optional<std::filesystem::path>& copy_of) {
  // Removal comes first because `vacuum_into` needs a destination that is absent or empty.
  if (auto removed = remove_database_files(target); !removed) return tl::unexpected(removed.error());
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) return fail(target.parent_path().string() + ": " + error.message());
  if (copy_of) {
    if (auto copied = vacuum_into(*copy_of, target); !copied) return tl::unexpected(copied.error());
  }
  return open_to_build(target);
}

Result<std::unique_ptr<Connection>> open_to_build(const std::filesystem::path& target) {
  auto opened = open_read_write(target);
  if (!opened) return opened;
  // These must run before the build's transaction begins, as SQLite ignores a foreign_keys change
  // inside one. The "main." prefix leaves attached databases alone. With synchronous off a power
  // cut can damage the file, so this suits files that can be built again.
  if (auto set = (*opened)->exec("PRAGMA main.journal_mode=DELETE; PRAGMA main.synchronous=OFF; PRAGMA foreign_keys=OFF;");
      !set) {
    return tl::unexpected(set.error());
  }
  return opened;
}

// Call it after the build's transaction has ended, since SQLite cannot switch to WAL inside one.
// The mode is stored in the file, so later connections find it in WAL. No separator is added after
// `failure_text`; the caller's text must bring its own.
Result<void> seal_built_database(Connection& connection, const std::string& failure_text) {
  auto check = integrity_check(connection);
  if (!check) return tl::unexpected(check.error());
  if (*check != "ok") return fail(failure_text + *check);
  return connection.exec("PRAGMA journal_mode=WAL;");
}

Result<void> forget_media_index_rows(const std::filesystem::path& database, std::span<const std::string> cids) {
  if (cids.empty()) return {};
  auto connection = open_read_write(database);
  if (!connection) return tl::unexpected(connection.error());
  return in_transaction(**connection, TransactionKind::Deferred, [&](Connection& writer) -> Result<void> {
    for (const auto& cid : cids) {
      // An id without a row deletes nothing and is no error; a failed delete ends the transaction
      // with that error.
      if (auto removed = execute_sql(writer, "DELETE FROM media_index WHERE cid = ?1", cid); !removed) {
        return tl::unexpected(removed.error());
      }
    }
    return {};
  });
}

}  // namespace corvetail::core
