/*
 * Attaches the mixed database as "o" and the copies as "c0", "c1" and so on to one in-memory
 * connection, then asks SQLite, table by table, how many original rows have no match by key in any
 * copy. The first table with such rows, or the first error, ends the check. For a table with a
 * primary key only the key is compared; the other columns play no part.
 */
#include "core/account_split/verify_copies.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/account_split/read_only_access.hpp"
#include "core/account_split/split_error.hpp"
#include "core/account_split/split_model.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

struct ColumnInfo {
  std::string name;
  // 0 for a column outside the primary key, otherwise its place in the key counted from 1.
  std::int64_t key_position;
};

/// The primary-key columns in key order, or every column when the table has no primary key.
Result<std::vector<std::string>> key_columns(Connection& connection, const std::string& table) {
  auto statement = connection.prepare_uncached("PRAGMA \"o\".table_info(" + quote_name(table) + ")");
  if (!statement) return tl::unexpected(statement.error());
  auto columns = statement->query_rows([](const Statement& row) -> Result<ColumnInfo> {
    // In a table_info row, column 1 is the name and column 5 the key position.
    auto name = row.column_text(1);
    auto key = row.column_int(5);
    if (!name) return tl::unexpected(name.error());
    if (!key) return tl::unexpected(key.error());
    return ColumnInfo{*name, *key};
  });
  if (!columns) return tl::unexpected(columns.error());
  std::vector<ColumnInfo> keys;
  std::copy_if(columns->begin(), columns->end(), std::back_inserter(keys),
               [](const ColumnInfo& column) { return column.key_position > 0; });
  std::stable_sort(keys.begin(), keys.end(),
                   [](const ColumnInfo& a, const ColumnInfo& b) { return a.key_position < b.key_position; });
  // Without a key, whole rows are compared, and two identical original rows are both satisfied by
  // one equal row in a copy.
  const auto& chosen = keys.empty() ? *columns : keys;
  std::vector<std::string> names;
  for (const auto& column : chosen) names.push_back(column.name);
  return names;
}

// Needs at least one key, or the inner WHERE would have no condition. With two copies the query
// gets two NOT EXISTS terms, for c0 and c1, so a row counts only when both lack it; WHERE 1 lets
// every term start with AND.
std::string missing_rows_sql(const std::string& table, const std::vector<std::string>& keys, std::size_t copies) {
  std::string condition;
  for (const auto& key : keys) {
    // IS yields true for two NULLs, where = would yield NULL and count the row as missing.
    condition += (condition.empty() ? "" : " AND ") + ("x." + quote_name(key) + " IS r." + quote_name(key));
  }
  std::string sql = "SELECT COUNT(*) FROM o." + quote_name(table) + " r WHERE 1";
  for (std::size_t i = 0; i < copies; ++i) {
    sql += " AND NOT EXISTS (SELECT 1 FROM c" + std::to_string(i) + "." + quote_name(table) + " x WHERE " + condition + ")";
  }
  return sql;
}

Result<std::int64_t> count_missing(Connection& connection, const std::string& table, std::size_t copies) {
  auto keys = key_columns(connection, table);
  if (!keys) return fail_with("comprobando " + table, keys.error());
  auto missing = query_int(connection, missing_rows_sql(table, *keys, copies));
  if (!missing) return fail_with("comprobando " + table, missing.error());
  return missing;
}

}  // namespace

Result<void> verify_split_copies(const std::filesystem::path& mixed, std::span<const std::filesystem::path> copies) {
  // Eight copies and the original make nine attached databases, within SQLite's default limit of
  // ten. With no copies, every row would count as missing.
  if (copies.empty() || copies.size() > kMaxSplitAccounts) {
    return fail("comprobación con " + std::to_string(copies.size()) + " copias");
  }
  auto connection = open_in_memory();
  if (!connection) return tl::unexpected(connection.error());
  if (auto attached = attach_read_only(**connection, mixed, "o"); !attached) return attached;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (auto attached = attach_read_only(**connection, copies[i], "c" + std::to_string(i)); !attached) return attached;
  }
  auto tables = list_tables(**connection, "o");
  if (!tables) return tl::unexpected(tables.error());
  for (const auto& table : *tables) {
    if (table.starts_with("sqlite_")) continue;
    const auto treatment = required_table_kind(table);
    if (!treatment) return tl::unexpected(treatment.error());
    // DeviceOnly and Shared tables are still checked; only these two kinds are exempt.
    if (treatment->kind == TableKind::ForeignMarks || treatment->kind == TableKind::Internal) continue;
    auto missing = count_missing(**connection, table, copies.size());
    if (!missing) return tl::unexpected(missing.error());
    if (*missing > 0) {
      return fail("tabla " + table + ": " + std::to_string(*missing) +
                  " filas de la base original no están en ninguna copia");
    }
  }
  return {};
}

}  // namespace corvetail::core
