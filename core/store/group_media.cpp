/*
 * Answers which messages and groups name a media object, from the messages table, with
 * shared_files, directory and groups consulted where ownership or names matter. Each function
 * borrows its own read connection and runs at most one statement, so one answer is consistent in
 * itself, while two calls may see different states. Nothing is written.
 */
#include "core/store/group_media.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

// Counts messages, not distinct objects: the same photo sent twice adds 2. A group with two JPEGs,
// one MP4 and one PDF gets {2, 1}; one with PDFs alone is listed with {0, 0}, and one without
// media has no entry.
Result<std::map<std::string, GroupMediaCounts>> list_group_media_counts(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  struct Row {
    std::string group_id;
    std::int64_t images = 0;
    std::int64_t videos = 0;
  };
  auto rows = query_list(
      *reader,
      "SELECT group_id, SUM(CASE WHEN media_type LIKE 'image/%' THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN media_type LIKE 'video/%' THEN 1 ELSE 0 END) FROM messages WHERE media_cid != '' "
      "GROUP BY group_id",
      [](const Statement& row) -> Result<Row> {
        Row out;
        return RequiredColumns(row).text(0, out.group_id).integer(1, out.images).integer(2, out.videos).finish(
            std::move(out));
      });
  if (!rows) return tl::unexpected(rows.error());
  std::map<std::string, GroupMediaCounts> counts;
  for (const Row& row : *rows) {
    // GROUP BY yields one row per group, so no entry is overwritten. The sums add ones and zeros,
    // so the unsigned casts lose nothing.
    counts[row.group_id] = {static_cast<std::uint64_t>(row.images), static_cast<std::uint64_t>(row.videos)};
  }
  return counts;
}

Result<std::vector<std::string>> list_media_only_in_group(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  // If this group and another both name X, X is left out; if this group alone names Y, Y is
  // returned unless shared_files has a row for it.
  return query_list(
      *reader,
      "SELECT DISTINCT m.media_cid FROM messages m WHERE m.group_id = ?1 AND m.media_cid != '' "
      "AND NOT EXISTS (SELECT 1 FROM messages o WHERE o.media_cid = m.media_cid AND o.group_id != ?1) "
      "AND NOT EXISTS (SELECT 1 FROM shared_files f WHERE f.cid = m.media_cid)",
      [](const Statement& row) { return utf8_text(row, 0); }, std::string(group_id));
}

Result<std::vector<MediaGroup>> list_media_group_names(SqliteStore& store, std::string_view media_cid) {
  auto reader = store.acquire_read_connection();
  // COALESCE passes over NULL but not an empty string, so an empty directory name is returned as
  // it is.
  return query_list(
      *reader,
      "SELECT DISTINCT m.group_id, COALESCE(d.name, g.name, m.group_id) FROM messages m "
      "LEFT JOIN directory d ON d.id = m.group_id LEFT JOIN groups g ON g.id = m.group_id WHERE m.media_cid = ?1",
      [](const Statement& row) -> Result<MediaGroup> {
        MediaGroup group;
        return RequiredColumns(row).text(0, group.group_id).text(1, group.name).finish(std::move(group));
      },
      media_cid);
}

Result<std::optional<std::string>> get_first_message_with_media(SqliteStore& store, std::string_view group_id,
                                                                std::string_view media_cid) {
  // Messages without media can hold an empty media_cid, and an empty argument would match them.
  if (media_cid.empty()) return std::optional<std::string>{};
  auto reader = store.acquire_read_connection();
  return query_optional(
      *reader,
      "SELECT id FROM messages WHERE group_id = ?1 AND media_cid = ?2 ORDER BY timestamp ASC, id ASC LIMIT 1",
      [](const Statement& row) { return row.column_text(0); }, group_id, media_cid);
}

Result<std::optional<ChatMessage>> find_message_by_media(SqliteStore& store, std::string_view media_cid) {
  auto reader = store.acquire_read_connection();
  // Without an ORDER BY, the row chosen is up to SQLite. The column list and read_message_row must
  // stay in step.
  return query_optional(*reader,
                        "SELECT " + std::string(kMessageColumns) + " FROM messages WHERE media_cid = ?1 LIMIT 1",
                        read_message_row, media_cid);
}

}  // namespace corvetail::core
