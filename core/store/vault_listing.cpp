/*
 * Turns a query into one SQL text plus a list of values that grow together, so the listing and the
 * count select by the same conditions. Both pass the pair to a shared prepare step that binds each
 * value by its place in the list. The listing then appends order and page, whose two parameters
 * take the next free numbers, and maps each row to an entry. The count stops after the filters.
 */
#include "core/store/vault_listing.hpp"

#include "core/store/required_columns.hpp"

namespace corvetail::core {
namespace {

// The filter clauses and their values, numbered ?1, ?2, … in a fixed order.
struct FilterClauses {
  std::string sql;
  std::vector<std::string> values;

  // The value is stored before its number is taken, so size() is already the parameter's 1-based
  // number: with two values held, the third yields "?3". The head must therefore end in "?", and
  // the value itself never enters the SQL text.
  void add(std::string_view head, std::string value, std::string_view tail = "") {
    values.push_back(std::move(value));
    sql += std::string(head) + std::to_string(values.size()) + std::string(tail);
  }
};

// Each clause starts with " AND" and names the table "sf", so the caller's WHERE must already hold
// a condition. Group "g1" with search "a_b" gives "sf.origin_group_id = ?1" and "sf.filename LIKE
// ?2", with values "g1" and "%a\_b%".
FilterClauses filter_clauses(const VaultFileQuery& query) {
  FilterClauses clauses;
  if (!query.group_id.empty()) clauses.add(" AND sf.origin_group_id = ?", query.group_id);
  if (!query.kind.empty()) clauses.add(" AND sf.mime_type LIKE ?", escape_like(query.kind) + "%", " ESCAPE '\\'");
  if (query.album_id) {
    clauses.add(" AND EXISTS (SELECT 1 FROM shared_file_albums sfa WHERE sfa.cid = sf.cid AND sfa.album_id = ?",
                *query.album_id, ")");
  }
  if (!query.search.empty()) {
    clauses.add(" AND sf.filename LIKE ?", "%" + escape_like(query.search) + "%", " ESCAPE '\\'");
  }
  return clauses;
}

// The 9 is a result column position: the media date computed last in the SELECT of
// list_vault_files. Moving or inserting columns there means changing it here. The closing cid
// makes the order total, so equal keys can't swap between two pages of unchanged data.
std::string_view order_clause(const std::string& sort) {
  if (sort == "name") return " ORDER BY sf.filename COLLATE NOCASE ASC, sf.cid ASC";
  if (sort == "size") return " ORDER BY sf.size DESC, sf.cid ASC";
  if (sort == "old") return " ORDER BY 9 ASC, sf.cid ASC";
  return " ORDER BY 9 DESC, sf.cid DESC";
}

std::vector<std::string> split_album_ids(const std::string& joined) {
  std::vector<std::string> ids;
  if (joined.empty()) return ids;
  std::size_t start = 0;
  while (true) {
    const auto comma = joined.find(',', start);
    // For the last id comma is npos, and the oversized length is clipped by substr to the end of
    // the text. "a1,b2" gives "a1" from 0 to 2, then "b2" from 3 on.
    ids.push_back(joined.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

// The indexes follow the SELECT of list_vault_files and must change with it.
Result<VaultListEntry> read_entry(const Statement& row) {
  VaultListEntry entry;
  std::string albums;
  auto read = RequiredColumns(row)
                  .text(0, entry.cid)
                  .text(1, entry.filename)
                  .text(2, entry.mime_type)
                  .integer(3, entry.size)
                  .integer(4, entry.added_at)
                  .text(5, albums)
                  .text(6, entry.origin_group_id)
                  .flag(7, entry.is_own_media)
                  .integer(8, entry.media_ts)
                  .outcome();
  if (!read) return tl::unexpected(read.error());
  entry.album_ids = split_album_ids(albums);
  return entry;
}

// SQLite numbers parameters from 1, so values[0] goes to ?1. The listing's limit and offset are
// still unbound on return.
Result<Statement> prepare_filtered(Connection& connection, const std::string& sql, const FilterClauses& clauses) {
  auto statement = connection.prepare_uncached(sql);
  if (!statement) return statement;
  for (std::size_t i = 0; i < clauses.values.size(); ++i) {
    if (auto bound = statement->bind(static_cast<int>(i + 1), clauses.values[i]); !bound) {
      return tl::unexpected(bound.error());
    }
  }
  return statement;
}

}  // namespace

std::string escape_like(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // The escape character needs escaping too, or a typed backslash would alter the character
    // after it: "5%\" becomes "5\%\\".
    if (c == '\\' || c == '%' || c == '_') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

Result<std::vector<VaultListEntry>> list_vault_files(SqliteStore& store, const VaultFileQuery& query) {
  const auto clauses = filter_clauses(query);
  const auto limit_index = std::to_string(clauses.values.size() + 1);
  const auto offset_index = std::to_string(clauses.values.size() + 2);
  std::string sql =
      "SELECT sf.cid, sf.filename, sf.mime_type, sf.size, sf.added_at, (SELECT IFNULL(GROUP_CONCAT(sfa.album_id), '') "
      "FROM shared_file_albums sfa WHERE sfa.cid = sf.cid), sf.origin_group_id, sf.is_own_media, CASE WHEN "
      "sf.media_ts > 0 THEN sf.media_ts ELSE sf.added_at END FROM shared_files sf WHERE ";
  // This is the condition that the " AND" clauses attach to.
  sql += kVaultShownFilter;
  sql += clauses.sql;
  sql += order_clause(query.sort);
  sql += " LIMIT ?" + limit_index + " OFFSET ?" + offset_index;

  auto reader = store.acquire_read_connection();
  auto statement = prepare_filtered(*reader, sql, clauses);
  if (!statement) return tl::unexpected(statement.error());
  // These are the numbers written into the text above: with two filters, limit is ?3 and offset
  // ?4.
  const int page_first = static_cast<int>(clauses.values.size() + 1);
  if (auto bound = statement->bind(page_first, query.limit); !bound) return tl::unexpected(bound.error());
  if (auto bound = statement->bind(page_first + 1, query.offset); !bound) return tl::unexpected(bound.error());
  return statement->query_rows(read_entry);
}

Result<std::int64_t> count_vault_media(SqliteStore& store, const VaultFileQuery& query) {
  const auto clauses = filter_clauses(query);
  std::string sql = "SELECT COUNT(*) FROM shared_files sf WHERE ";
  sql += kVaultShownFilter;
  sql += clauses.sql;
  auto reader = store.acquire_read_connection();
  auto statement = prepare_filtered(*reader, sql, clauses);
  if (!statement) return tl::unexpected(statement.error());
  auto count = statement->query_row([](const Statement& row) { return row.column_int(0); });
  if (!count) return tl::unexpected(count.error());
  return count->value_or(0);
}

}  // namespace corvetail::core
