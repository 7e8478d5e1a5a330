#pragma once
// The ways the account split touches a database without changing it, and the connections it
// opens on the databases it builds. Each connection is used by the opening thread only.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/statement.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// A connection that cannot write (busy timeout 10 s). Fails with "no se pudo abrir {} para leer".
Result<std::unique_ptr<Connection>> open_query_only(const std::filesystem::path& database);

/// A read-write connection, creating the file when absent.
Result<std::unique_ptr<Connection>> open_read_write(const std::filesystem::path& database);

/// A read-write in-memory database that may attach files by URI.
Result<std::unique_ptr<Connection>> open_in_memory();

/// A compact, consistent snapshot of `source` written to `destination` (which must not exist
/// or be empty). Fails with "no se pudo copiar la base a {}".
Result<void> vacuum_into(const std::filesystem::path& source, const std::filesystem::path& destination);

/// "file://" + the path percent-encoded (all but letters, digits and "-./:_~") + "?mode=ro".
std::string read_only_uri(const std::filesystem::path& database);

/// Attaches `database` read-only as `schema`. Fails with "no se pudo adjuntar {}".
Result<void> attach_read_only(Connection& connection, const std::filesystem::path& database, std::string_view schema);

/// The names of the schema's tables, ascending.
Result<std::vector<std::string>> list_tables(Connection& connection, std::string_view schema);

/// `name` between double quotes, nothing inside doubled: only names of the known-tables list
/// or of a database's own table information reach it.
std::string quote_name(std::string_view name);

/// The text of the first row of "PRAGMA integrity_check".
Result<std::string> integrity_check(Connection& connection);

}  // namespace corvetail::core
