#pragma once
// Small operations on database files that the account split needs around its main steps.
// Each opens and closes its own connection (`table_exists` excepted); none keeps state.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/store/sqlite/statement.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// page_size × (page_count − freelist_count); 0 when either is below 1.
Result<std::int64_t> database_live_bytes(const std::filesystem::path& database);

/// The non-empty `media_index` path of each id that has one.
Result<std::unordered_map<std::string, std::string>> media_paths_for_cids(const std::filesystem::path& database,
                                                                          std::span<const std::string> cids);

/// One setting's text value; absent when the key has no row.
Result<std::optional<std::string>> read_config_at(const std::filesystem::path& database, std::string_view key);

Result<bool> table_exists(Connection& connection, std::string_view table);

/// Deletes the file and its "-wal", "-shm" and "-journal" files; a missing one is no error.
/// Fails with "no se pudo borrar {}".
Result<void> remove_database_files(const std::filesystem::path& database);

/// Replaces `target` and its side files with a database to build: a compact copy of `copy_of`
/// when given, else a new empty file; opened as `open_to_build` opens it.
Result<std::unique_ptr<Connection>> open_database_to_build(const std::filesystem::path& target,
                                                           const std::optional<std::filesystem::path>& copy_of);

/// Opens the database at `target` read-write with journal "DELETE", synchronous writing off and
/// foreign keys off, since the whole build runs in one transaction.
Result<std::unique_ptr<Connection>> open_to_build(const std::filesystem::path& target);

/// Fails with `failure_text` + the first row of the integrity check unless that row is "ok";
/// then switches the finished database to WAL.
Result<void> seal_built_database(Connection& connection, const std::string& failure_text);

/// Deletes the `media_index` rows of these ids in one transaction (all or none). An empty list
/// does nothing and opens nothing.
Result<void> forget_media_index_rows(const std::filesystem::path& database, std::span<const std::string> cids);

}  // namespace corvetail::core
