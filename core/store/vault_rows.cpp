/*
 * Enters files into the vault table and reads them back by id or counted per origin. Entering
 * tries an insert first and lets its changed-row count decide whether a known row must be updated
 * instead. It runs on the store's writer, while the two reads use a read connection.
 */
#include "core/store/vault_rows.hpp"

#include "core/store/id_list_statements.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::core {

Result<void> add_shared_file(SqliteStore& store, std::string_view cid, std::string_view filename,
                             std::string_view mime_type, std::int64_t size, std::string_view origin_group_id,
                             bool own) {
  auto writer = store.lock_writer();
  // OR IGNORE makes a cid already present change 0 rows instead of failing, which is the signal
  // tested below. MAX over no messages is NULL, so a file that no message carries gets media_ts 0.
  auto inserted = execute_sql(*writer,
                              "INSERT OR IGNORE INTO shared_files (cid, filename, mime_type, size, added_at, album_id, "
                              "origin_group_id, is_own_media, media_ts) VALUES (?1, ?2, ?3, ?4, ?5, '', ?6, ?7, "
                              "IFNULL((SELECT MAX(timestamp) FROM messages WHERE media_cid = ?1), 0))",
                              cid, filename, mime_type, size, store_now_seconds(), origin_group_id,
                              static_cast<std::int64_t>(own ? 1 : 0));
  if (!inserted) return tl::unexpected(inserted.error());
  // A new row already holds every value, so the updates are for known rows only.
  if (*inserted > 0) return {};
  auto updated = execute_sql(*writer, "UPDATE shared_files SET filename = ?2, mime_type = ?3, size = ?4 WHERE cid = ?1",
                             cid, filename, mime_type, size);
  if (!updated) return tl::unexpected(updated.error());
  if (origin_group_id.empty()) return {};
  // The condition on the empty origin protects an existing one: a row from "g1" stays there when
  // called with "g2", while a row with '' takes "g2". Changing no row is not an error.
  auto origin = execute_sql(*writer, "UPDATE shared_files SET origin_group_id = ?2 WHERE cid = ?1 AND origin_group_id = ''",
                            cid, origin_group_id);
  if (!origin) return tl::unexpected(origin.error());
  return {};
}

// Ids without a row are simply absent, so callers must match results by cid and not by position.
Result<std::vector<VaultFileRow>> get_shared_files_by_cids(SqliteStore& store, const std::vector<std::string>& cids) {
  if (cids.empty()) return std::vector<VaultFileRow>{};
  auto reader = store.acquire_read_connection();
  auto statement = prepare_with_ids(
      *reader, "SELECT cid, filename, mime_type, size FROM shared_files WHERE cid IN (" + plain_placeholders(cids.size()) + ")",
      cids);
  if (!statement) return tl::unexpected(statement.error());
  return statement->query_rows([](const Statement& row) -> Result<VaultFileRow> {
    auto cid = row.column_text(0);
    auto filename = row.column_text(1);
    auto mime = row.column_text(2);
    auto size = row.column_int(3);
    // One unreadable column fails the row; no partly filled value is returned. The dereferences
    // below depend on this test.
    if (!cid || !filename || !mime || !size) return fail("vault row: a column is not readable");
    return VaultFileRow{std::move(*cid), std::move(*filename), std::move(*mime), *size};
  });
}

// An origin whose files are all of other types gets no entry, not a zero. Groups with equal counts
// come in no set order.
Result<std::vector<std::pair<std::string, std::int64_t>>> count_vault_media_by_origin(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader,
                    "SELECT origin_group_id, COUNT(*) FROM shared_files WHERE origin_group_id != '' AND "
                    "(mime_type LIKE 'image/%' OR mime_type LIKE 'video/%' OR mime_type LIKE 'audio/%') "
                    "GROUP BY origin_group_id ORDER BY 2 DESC",
                    [](const Statement& row) -> Result<std::pair<std::string, std::int64_t>> {
                      auto group = row.column_text(0);
                      auto count = row.column_int(1);
                      if (!group || !count) return fail("vault count: a column is not readable");
                      return std::pair{std::move(*group), *count};
                    });
}

}  // namespace corvetail::core
