/*
 * Opens SQLite connections with differing write access and offers the few operations run on them:
 * copying a database, attaching one, listing tables and checking integrity. Every connection comes
 * from open_with, so all share the same busy timeout and accept URI filenames. attach_read_only
 * depends on that, because it passes the read-only mode inside the URI.
 */
#include "core/account_split/read_only_access.hpp"

#include <sqlite3.h>

#include "core/account_split/split_error.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// Ten seconds of waiting on another connection's lock before a statement fails as busy.
constexpr int kBusyTimeoutMs = 10'000;

Result<std::unique_ptr<Connection>> open_with(const std::string& name, int flags) {
  sqlite3* db = nullptr;
  // SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking per connection, so two threads must not
  // use one connection at the same time.
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message belongs to that
    // handle, so it is copied before the close; without a handle the text comes from the result
    // code.
    std::string cause = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(cause);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return std::make_unique<Connection>(db);
}

Result<std::unique_ptr<Connection>> open_source(const std::filesystem::path& database) {
  auto connection = open_with(database.string(), SQLITE_OPEN_READONLY);
  if (!connection) return fail_with("no se pudo abrir " + database.string() + " para leer", connection.error());
  return connection;
}

bool kept_in_uri(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == ':' || c == '_' || c == '~';
}

}  // namespace

Result<std::unique_ptr<Connection>> open_query_only(const std::filesystem::path& database) {
  auto connection = open_source(database);
  if (!connection) return connection;
  if (auto set = (*connection)->exec("PRAGMA query_only=ON;"); !set) return tl::unexpected(set.error());
  return connection;
}

Result<std::unique_ptr<Connection>> open_read_write(const std::filesystem::path& database) {
  return open_with(database.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Result<std::unique_ptr<Connection>> open_in_memory() {
  // Each call gives a separate, empty database that vanishes when its connection closes.
  return open_with(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Result<void> vacuum_into(const std::filesystem::path& source, const std::filesystem::path& destination) {
  auto connection = open_source(source);
  if (!connection) return tl::unexpected(connection.error());
  // VACUUM INTO fails when the destination already exists and is not empty. The path is bound as a
  // parameter, so quotes in it need no escaping.
  if (auto copied = execute_sql(**connection, "VACUUM INTO ?1", destination.string()); !copied) {
    return fail_with("no se pudo copiar la base a " + destination.string(), copied.error());
  }
  return {};
}

std::string read_only_uri(const std::filesystem::path& database) {
  std::string path = database.string();
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::string uri = "file://";
  if (!path.starts_with('/')) uri += '/';
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : path) {
    // Without the cast, bytes above 127 could be negative and index outside kHex. A space is 0x20,
    // so its halves 2 and 0 give %20.
    const auto byte = static_cast<unsigned char>(c);
    // A literal ?, # or % must be escaped, or SQLite would end the path there or decode it as
    // something else.
    if (kept_in_uri(byte)) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0x0f];
    }
  }
  return uri + "?mode=ro";
}

Result<void> attach_read_only(Connection& connection, const std::filesystem::path& database, std::string_view schema) {
  const std::string sql = "ATTACH DATABASE ?1 AS " + quote_name(schema);
  auto statement = connection.prepare_uncached(sql);
  if (!statement) return fail_with("no se pudo adjuntar " + database.string(), statement.error());
  if (auto bound = statement->bind(1, read_only_uri(database)); !bound) {
    return fail_with("no se pudo adjuntar " + database.string(), bound.error());
  }
  if (auto attached = statement->execute(); !attached) {
    return fail_with("no se pudo adjuntar " + database.string(), attached.error());
  }
  return {};
}

Result<std::vector<std::string>> list_tables(Connection& connection, std::string_view schema) {
  // sqlite_master also lists SQLite's internal tables, such as sqlite_sequence, so callers see
  // those too.
  auto statement = connection.prepare_uncached("SELECT name FROM " + quote_name(schema) +
                                               ".sqlite_master WHERE type='table' ORDER BY name");
  if (!statement) return tl::unexpected(statement.error());
  return statement->query_rows([](const Statement& row) { return row.column_text(0); });
}

std::string quote_name(std::string_view name) { return "\"" + std::string(name) + "\""; }

Result<std::string> integrity_check(Connection& connection) {
  auto statement = connection.prepare_uncached("PRAGMA integrity_check");
  if (!statement) return tl::unexpected(statement.error());
  auto first = statement->query_row([](const Statement& row) { return row.column_text(0); });
  if (!first) return tl::unexpected(first.error());
  // A sound database yields the single row "ok"; otherwise this is just the first problem
  // reported. No row at all gives an empty string.
  return first->value_or(std::string{});
}

}  // namespace corvetail::core
