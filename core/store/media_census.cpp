/*
 * Answers questions about content ids by querying `messages`, joined in places with `media_keys`,
 * `shared_files` and `media_index`. Listings that tolerate bad rows go through `rows_skipping`;
 * `list_media_senders` and `sum_foreign_media_size` query directly. An empty text column means
 * that the message has no such id, hence the comparisons with '' in the SQL and the `empty()`
 * tests after it. Segment ids share one text column and are taken apart by `split_cid_list` once
 * the rows are read.
 */
#include "core/store/media_census.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

/// Every row that `read` can read, on a read connection of `store`; see query_list_skipping.
template <class Read, class... Args>
auto rows_skipping(SqliteStore& store, std::string_view sql, Read read, const Args&... args) {
  // The connection stays held while the query runs and is given up on return, before the caller
  // works through the rows.
  auto reader = store.acquire_read_connection();
  return query_list_skipping(*reader, sql, read, args...);
}

using TextPair = std::pair<std::string, std::string>;

// The meaning of the two halves is set by the SELECT: the first column goes to `first`. Swapping
// columns in a query that uses this reader compiles but swaps the pair.
Result<TextPair> read_text_pair(const Statement& row) {
  TextPair pair;
  return RequiredColumns(row).text(0, pair.first).text(1, pair.second).finish(std::move(pair));
}

// One row of `messages` as read, before it is spread over several entries.
struct CidRow {
  std::string media_cid, media_type, thumb_cid, hls_init_cid, hls_segment_cids;
  Bytes sender;
};

}  // namespace

Result<std::vector<MessageCidEntry>> list_stored_message_cids(SqliteStore& store) {
  // One non-empty column is enough for a row to pass, so the others may be empty and each is
  // tested again below.
  auto rows = rows_skipping(
      store,
      "SELECT media_cid, media_type, thumb_cid, hls_init_cid, hls_segment_cids, sender_peer_id FROM messages "
      "WHERE media_cid != '' OR thumb_cid != '' OR hls_init_cid != '' OR hls_segment_cids != ''",
      [](const Statement& row) -> Result<CidRow> {
        CidRow r;
        return RequiredColumns(row)
            .text(0, r.media_cid)
            .text(1, r.media_type)
            .text(2, r.thumb_cid)
            .text(3, r.hls_init_cid)
            .text(4, r.hls_segment_cids)
            .blob(5, r.sender)
            .finish(std::move(r));
      });
  if (!rows) return tl::unexpected(rows.error());
  // A message can give several entries. One with media of no type, a thumbnail, no init piece and
  // two segments gives four: "application/octet-stream", "image/jpeg" and twice "video/mp4", each
  // with a copy of the sender.
  std::vector<MessageCidEntry> entries;
  for (const auto& r : *rows) {
    if (!r.media_cid.empty()) {
      entries.push_back({r.media_cid, r.media_type.empty() ? "application/octet-stream" : r.media_type, r.sender});
    }
    if (!r.thumb_cid.empty()) entries.push_back({r.thumb_cid, "image/jpeg", r.sender});
    if (!r.hls_init_cid.empty()) entries.push_back({r.hls_init_cid, "video/mp4", r.sender});
    for (auto& segment : split_cid_list(r.hls_segment_cids)) entries.push_back({std::move(segment), "video/mp4", r.sender});
  }
  return entries;
}

Result<std::set<std::string>> list_media_and_thumb_cids(SqliteStore& store) {
  // Filtering on `media_cid` alone leaves out the thumbnail of a message without media. The set
  // then folds ids that several messages share.
  auto rows = rows_skipping(store, "SELECT media_cid, thumb_cid FROM messages WHERE media_cid != ''", read_text_pair);
  if (!rows) return tl::unexpected(rows.error());
  std::set<std::string> ids;
  for (auto& [media, thumb] : *rows) {
    ids.insert(std::move(media));
    if (!thumb.empty()) ids.insert(std::move(thumb));
  }
  return ids;
}

Result<std::vector<std::string>> list_hls_cids(SqliteStore& store) {
  auto rows = rows_skipping(
      store, "SELECT hls_init_cid, hls_segment_cids FROM messages WHERE hls_init_cid != '' OR hls_segment_cids != ''",
      read_text_pair);
  if (!rows) return tl::unexpected(rows.error());
  // A vector and not a set: it keeps each init piece ahead of its segments, and an id named by two
  // messages appears twice.
  std::vector<std::string> ids;
  for (auto& [init, segments] : *rows) {
    if (!init.empty()) ids.push_back(std::move(init));
    for (auto& segment : split_cid_list(segments)) ids.push_back(std::move(segment));
  }
  return ids;
}

Result<std::vector<OriginMedia>> list_origin_media(SqliteStore& store, ByteView sender) {
  // `media_type` is neither grouped nor aggregated. With a single MAX in the query, SQLite takes
  // such a column from the row that holds the maximum: sizes 10 as "image/png" and 40 as
  // "image/webp" give 40 with "image/webp". A second MAX or MIN added here would end that
  // guarantee.
  return rows_skipping(
      store,
      "SELECT media_cid, media_type, MAX(media_size) FROM messages WHERE sender_peer_id = ?1 AND media_cid != '' "
      "GROUP BY media_cid",
      [](const Statement& row) -> Result<OriginMedia> {
        OriginMedia media;
        return RequiredColumns(row)
            .text(0, media.cid)
            .text(1, media.media_type)
            .integer(2, media.size)
            .finish(std::move(media));
      },
      sender);
}

Result<std::vector<OriginMediaFull>> list_origin_media_full(SqliteStore& store, ByteView sender) {
  // Each MAX is taken on its own, so the values may come from different messages: ("a.jpg", "g2")
  // and ("b.jpg", "g1") give "b.jpg" with "g2". The name and the group must not be read as
  // belonging to one message.
  return rows_skipping(
      store,
      "SELECT media_cid, media_type, MAX(media_size), MAX(media_filename), MAX(group_id) FROM messages "
      "WHERE sender_peer_id = ?1 AND media_cid != '' GROUP BY media_cid",
      [](const Statement& row) -> Result<OriginMediaFull> {
        OriginMediaFull media;
        return RequiredColumns(row)
            .text(0, media.cid)
            .text(1, media.media_type)
            .integer(2, media.size)
            .text(3, media.filename)
            .text(4, media.group_id)
            .finish(std::move(media));
      },
      sender);
}

Result<std::vector<std::pair<std::string, std::string>>> list_sender_thumb_cids(SqliteStore& store, ByteView sender) {
  // Only the first half depends on `sender`; the second takes own vault files whoever is asked
  // about. UNION, unlike UNION ALL, drops equal rows, and as the type is constant, a thumbnail
  // found in both halves comes out once.
  return rows_skipping(
      store,
      "SELECT m.thumb_cid, 'image/jpeg' FROM messages m WHERE m.sender_peer_id = ?1 AND m.media_cid != '' "
      "AND m.thumb_cid != '' AND m.thumb_cid IN (SELECT cid FROM media_keys) "
      "UNION SELECT f.thumb_cid, 'image/jpeg' FROM shared_files f WHERE f.is_own_media = 1 AND f.thumb_cid != '' "
      "AND f.thumb_cid IN (SELECT cid FROM media_keys)",
      read_text_pair, sender);
}

Result<std::vector<Bytes>> list_media_senders(SqliteStore& store, std::string_view cid, std::int64_t limit) {
  // Both cases are answered without a query. A negative limit passes this test, and SQLite takes a
  // negative LIMIT as no bound.
  if (cid.empty() || limit == 0) return std::vector<Bytes>{};
  auto reader = store.acquire_read_connection();
  // Grouping by sender folds repeated posts, and MIN(timestamp) ranks each sender by the first of
  // them: A at 5 and 9 and B at 7 give A, then B. Messages with an empty sender are left out, as
  // they name nobody.
  return query_list(*reader,
                    "SELECT sender_peer_id FROM messages WHERE media_cid = ?1 AND media_cid != '' "
                    "AND length(sender_peer_id) > 0 GROUP BY sender_peer_id ORDER BY MIN(timestamp), sender_peer_id "
                    "LIMIT ?2",
                    [](const Statement& row) { return row.column_blob(0); }, cid, limit);
}

std::int64_t sum_foreign_media_size(SqliteStore& store, ByteView own_peer) {
  auto reader = store.acquire_read_connection();
  // The inner query reduces each id to its largest size before the sum, so an id posted twice
  // counts once: x with 100 and 120 and y with 50 give 170. The sender test is per message, so an
  // id posted by both the node and someone else still counts, with the other's size. COALESCE
  // turns the NULL that SUM gives for no rows into 0.
  auto sum = query_int(*reader,
                       "SELECT COALESCE(SUM(sz), 0) FROM (SELECT m.media_cid AS cid, MAX(m.media_size) AS sz "
                       "FROM messages m WHERE m.media_cid != '' AND m.media_size > 0 AND m.sender_peer_id != ?1 "
                       "AND EXISTS (SELECT 1 FROM media_index i WHERE i.cid = m.media_cid) GROUP BY m.media_cid)",
                       own_peer);
  return sum ? *sum : 0;
}

Result<std::vector<std::pair<std::string, std::string>>> find_messages_by_sender_media(SqliteStore& store,
                                                                                      ByteView sender,
                                                                                      std::string_view cid) {
  // `group_id` is selected before `id` because `read_text_pair` fills the pair in column order and
  // callers expect the group first.
  return rows_skipping(store, "SELECT group_id, id FROM messages WHERE sender_peer_id = ?1 AND media_cid = ?2",
                       read_text_pair, sender, cid);
}

}  // namespace corvetail::core
