/*
 * Picks the thumbnails still worth asking for and remembers the requests that brought nothing. A
 * noted id drops out of the listing while its asked_at is later than the caller's missed_after, so
 * a miss stops counting by time alone, even before the purge deletes its row. No clock is read
 * here; callers supply both times.
 */
#include "core/store/thumb_misses.hpp"

#include "core/store/message_conditions.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<void> note_thumb_miss(SqliteStore& store, const std::vector<std::string>& thumb_cids, std::int64_t asked_at) {
  // An empty list returns before the writer is locked.
  if (thumb_cids.empty()) return {};
  auto writer = store.lock_writer();
  for (const auto& cid : thumb_cids) {
    auto done = execute_sql(*writer, "INSERT OR REPLACE INTO thumb_misses (cid, asked_at) VALUES (?1, ?2)", cid, asked_at);
    if (!done) return tl::unexpected(done.error());
  }
  return {};
}

Result<void> purge_thumb_misses_before(SqliteStore& store, std::int64_t before) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, "DELETE FROM thumb_misses WHERE asked_at < ?1", before);
  if (!done) return tl::unexpected(done.error());
  return {};
}

// With missed_after 100, a miss noted at 100 is listed again and one noted at 101 is still held
// back. Grouping gives a thumbnail that several messages share one entry, placed by the latest of
// their timestamps.
Result<std::vector<std::string>> list_missing_inline_thumbs(SqliteStore& store, std::string_view group_id,
                                                            std::int64_t missed_after, std::int64_t limit) {
  // A sealed row whose body was never opened names a thumbnail nobody can vouch for yet.
  static const std::string sql =
      "SELECT m.thumb_cid FROM messages m"
      " WHERE m.group_id = ?1"
      " AND m.thumb_cid IS NOT NULL AND m.thumb_cid != ''"
      " AND (m.thumb_data IS NULL OR length(m.thumb_data) = 0)"
      " AND (length(m.enc_body) = 0 OR " +
      opened_row_condition("m") +
      ")"
      " AND NOT EXISTS (SELECT 1 FROM media_index i WHERE i.cid = m.thumb_cid)"
      " AND NOT EXISTS (SELECT 1 FROM media_index i WHERE i.cid = m.media_cid)"
      " AND NOT EXISTS (SELECT 1 FROM thumb_misses t WHERE t.cid = m.thumb_cid AND t.asked_at > ?2)"
      " GROUP BY m.thumb_cid ORDER BY MAX(m.timestamp) DESC LIMIT ?3";
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader, sql, [](const Statement& row) { return row.column_text(0); }, group_id, missed_after, limit);
}

}  // namespace corvetail::core
