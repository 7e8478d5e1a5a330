/*
 * Stores and looks up the HLS parts of a video, keyed by the video's content id. The media_hls
 * table and the messages table can both answer: get_hls_manifest asks the table first,
 * find_hls_parent_media asks messages first, and get_hls_batch reads the table alone. Segment ids
 * are joined into one text on writing and split again on reading, and the parent lookup searches
 * inside that joined text.
 */
#include "core/store/media_hls.hpp"

#include "core/store/id_list_statements.hpp"
#include "core/store/required_columns.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

Result<std::string> first_text(const Statement& row) { return row.column_text(0); }

/// The media cid of the first row of `table` whose init id is `part` or whose segment list
/// names it (alone, first, inside or last).
Result<std::optional<std::string>> parent_in(Connection& reader, std::string_view sql, std::string_view part) {
  // For part "b" the patterns are "%,b,%", "b,%" and "%,b", bound as ?2, ?3 and ?4. They match
  // "a,b,c", "b,c" and "a,b" in turn, and a lone "b" is caught by equality with ?1. The commas
  // keep "b" from matching inside "ab,c", so the lookup depends on the list being stored without
  // spaces.
  const std::string id(part);
  return query_optional(reader, sql, first_text, id, "%," + id + ",%", id + ",%", "%," + id);
}

}  // namespace

Result<void> upsert_media_hls(SqliteStore& store, std::string_view media_cid, std::string_view manifest,
                              std::string_view init_cid, const std::vector<std::string>& segment_cids,
                              std::int64_t now) {
  // Reported as success, so a caller cannot tell this case from a stored row.
  if (media_cid.empty() || manifest.empty()) return {};
  auto writer = store.lock_writer();
  // `excluded` is the row being offered. An offer with a new manifest but no init id or segments
  // replaces the manifest and keeps the stored parts. The check above already turned away an empty
  // manifest.
  auto done = execute_sql(
      *writer,
      "INSERT INTO media_hls (media_cid, hls_manifest, hls_init_cid, hls_segment_cids, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(media_cid) DO UPDATE SET "
      "hls_manifest = CASE WHEN length(excluded.hls_manifest) > 0 THEN excluded.hls_manifest "
      "ELSE media_hls.hls_manifest END, "
      "hls_init_cid = CASE WHEN length(excluded.hls_init_cid) > 0 THEN excluded.hls_init_cid "
      "ELSE media_hls.hls_init_cid END, "
      "hls_segment_cids = CASE WHEN length(excluded.hls_segment_cids) > 0 THEN excluded.hls_segment_cids "
      "ELSE media_hls.hls_segment_cids END, "
      "updated_at = excluded.updated_at",
      media_cid, manifest, init_cid, join_stored_list(segment_cids), now);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<std::optional<std::string>> get_hls_manifest(SqliteStore& store, std::string_view media_cid) {
  auto reader = store.acquire_read_connection();
  auto stored = query_optional(*reader, "SELECT hls_manifest FROM media_hls WHERE media_cid = ?1", first_text, media_cid);
  // Both an error and a found row end the lookup here. Only a successful read without a row goes
  // on to the messages, so a failure is not hidden by the fallback.
  if (!stored || *stored) return stored;
  return query_optional(*reader,
                        "SELECT hls_manifest FROM messages WHERE media_cid = ?1 AND hls_manifest != '' LIMIT 1",
                        first_text, media_cid);
}

Result<std::vector<HlsRecord>> get_hls_batch(SqliteStore& store, const std::vector<std::string>& media_cids) {
  if (media_cids.empty()) return std::vector<HlsRecord>{};
  auto reader = store.acquire_read_connection();
  auto statement = prepare_with_ids(*reader,
                                    "SELECT media_cid, hls_manifest, hls_init_cid, hls_segment_cids FROM media_hls "
                                    "WHERE media_cid IN (" +
                                        plain_placeholders(media_cids.size()) + ")",
                                    media_cids);
  if (!statement) return tl::unexpected(statement.error());
  return statement->query_rows([](const Statement& row) -> Result<HlsRecord> {
    HlsRecord record;
    std::string segments;
    // The column reads are chained and checked once at the end. `segments` is a local because the
    // column holds joined text that must be split before it fits the record.
    auto read = RequiredColumns(row)
                    .text(0, record.media_cid)
                    .text(1, record.hls_manifest)
                    .text(2, record.hls_init_cid)
                    .text(3, segments)
                    .outcome();
    if (!read) return tl::unexpected(read.error());
    record.hls_segment_cids = split_cid_list(segments);
    return record;
  });
}

Result<std::optional<std::string>> find_hls_parent_media(SqliteStore& store, std::string_view part_cid) {
  // An empty id would match every message without HLS parts.
  if (part_cid.empty()) return std::optional<std::string>{};
  auto reader = store.acquire_read_connection();
  auto in_messages = parent_in(*reader,
                               "SELECT media_cid FROM messages WHERE hls_init_cid = ?1 OR hls_segment_cids = ?1 "
                               "OR hls_segment_cids LIKE ?2 OR hls_segment_cids LIKE ?3 OR hls_segment_cids LIKE ?4 "
                               "LIMIT 1",
                               part_cid);
  // The same test as in get_hls_manifest: an error or a hit returns at once, and the table is
  // asked only when no message names the part.
  if (!in_messages || *in_messages) return in_messages;
  return parent_in(*reader,
                   "SELECT media_cid FROM media_hls WHERE hls_init_cid = ?1 OR hls_segment_cids = ?1 "
                   "OR hls_segment_cids LIKE ?2 OR hls_segment_cids LIKE ?3 OR hls_segment_cids LIKE ?4 LIMIT 1",
                   part_cid);
}

}  // namespace corvetail::core
