/*
 * Reads the media pieces that messages name, removes a message while recording it as absent, and
 * tests whether a piece is still in use. The steps depend on each other's order: pieces are read
 * from the message rows, so they must be listed before mark_message_absent deletes the row. The
 * two checks by cid look at the rows that remain, so they give a useful answer only after it.
 */
#include "core/messaging/message_withdrawal.hpp"

#include <algorithm>

#include "core/store/known_absent.hpp"
#include "core/store/messages_delete.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

using PieceRows = std::vector<std::vector<std::string>>;

std::string pieces_query(std::string_view where) {
  return "SELECT " + std::string(kMessagePieceColumns) + " FROM messages " + std::string(where);
}

// Keeps the order of first appearance: rows {a, b, ""} and {b, c} give a, b, c. The search is
// linear over the pieces found so far.
std::vector<std::string> distinct_pieces(const PieceRows& rows) {
  std::vector<std::string> pieces;
  for (const auto& row : rows) {
    for (const auto& piece : row) {
      if (!piece.empty() && std::find(pieces.begin(), pieces.end(), piece) == pieces.end()) pieces.push_back(piece);
    }
  }
  return pieces;
}

// A store error stays an error and does not become an empty list, so a caller can tell a failed
// read from a message without media.
Result<std::vector<std::string>> pieces_of(Result<PieceRows> rows) {
  if (!rows) return tl::unexpected(rows.error());
  return distinct_pieces(*rows);
}

}  // namespace

Result<void> mark_message_absent(SqliteStore& store, std::string_view group_id, std::string_view id,
                                 std::int64_t now) {
  auto writer = store.lock_writer();
  auto done = in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<bool> {
    // The timestamp comes from the row itself, so it has to be read before the delete at the end
    // of this transaction.
    auto stamp = query_optional(
        connection, "SELECT timestamp FROM messages WHERE group_id = ?1 AND id = ?2",
        [](const Statement& row) { return row.column_int(0); }, group_id, id);
    if (!stamp) return tl::unexpected(stamp.error());
    auto marked = execute_sql(connection, kKnownAbsentUpsert, group_id, id, stamp->value_or(0), kAbsentDeletedHere,
                              now, kAbsentDeletedHere);
    if (!marked) return tl::unexpected(marked.error());
    auto contenders =
        execute_sql(connection, "DELETE FROM message_contenders WHERE group_id = ?1 AND id = ?2", group_id, id);
    if (!contenders) return tl::unexpected(contenders.error());
    return delete_message_row(connection, group_id, id);
  });
  // The bool inside comes from the row delete and is dropped; the caller learns only whether the
  // transaction worked.
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<std::vector<std::string>> list_message_media_pieces(SqliteStore& store, std::string_view group_id,
                                                           std::string_view id) {
  auto reader = store.acquire_read_connection();
  return pieces_of(
      query_list(*reader, pieces_query("WHERE group_id = ?1 AND id = ?2"), read_message_pieces, group_id, id));
}

// The filter spares reading rows without media. It does not change the result, since empty pieces
// are dropped later anyway.
Result<std::vector<std::string>> list_group_media_pieces(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  return pieces_of(query_list(*reader,
                              pieces_query("WHERE group_id = ?1 AND (media_cid != '' OR thumb_cid != '' "
                                           "OR hls_init_cid != '' OR hls_segment_cids != '')"),
                              read_message_pieces, group_id));
}

// One statement both tests and deletes, so no message can be added between the two. A withdrawn
// message's own row still counts as a use until it is deleted, and deleting no entry is a success.
Result<void> forget_sent_media_entry(SqliteStore& store, std::string_view cid) {
  auto writer = store.lock_writer();
  auto done = execute_sql(
      *writer,
      "DELETE FROM shared_files WHERE cid = ?1 AND origin_group_id != '' AND album_id = '' "
      "AND NOT EXISTS (SELECT 1 FROM shared_file_albums WHERE cid = ?1) "
      "AND NOT EXISTS (SELECT 1 FROM messages WHERE media_cid = ?1 OR thumb_cid = ?1 OR hls_init_cid = ?1)",
      cid);
  if (!done) return tl::unexpected(done.error());
  return {};
}

// The commas around both sides prevent partial matches: "ab" is not found in ",abc,abd," but is in
// ",abc,ab,". An HLS row about the cid itself is left out, or a video would keep itself in use,
// and one whose video nobody names does not count either.
Result<bool> is_media_referenced(SqliteStore& store, std::string_view cid) {
  auto reader = store.acquire_read_connection();
  // Segment lists are ids joined by ","; an id is in one when ",id," is in ",list,".
  auto found = query_optional(
      *reader,
      "SELECT 1 WHERE EXISTS (SELECT 1 FROM messages WHERE media_cid = ?1 OR thumb_cid = ?1 OR hls_init_cid = ?1 "
      "OR (hls_segment_cids != '' AND instr(',' || replace(hls_segment_cids, ' ', '') || ',', ',' || ?1 || ',') > 0)) "
      "OR EXISTS (SELECT 1 FROM shared_files WHERE cid = ?1 OR thumb_cid = ?1) "
      "OR EXISTS (SELECT 1 FROM media_hls h WHERE h.media_cid != ?1 AND (h.hls_init_cid = ?1 "
      "OR instr(',' || replace(h.hls_segment_cids, ' ', '') || ',', ',' || ?1 || ',') > 0) "
      "AND (EXISTS (SELECT 1 FROM messages WHERE media_cid = h.media_cid) "
      "OR EXISTS (SELECT 1 FROM shared_files WHERE cid = h.media_cid)))",
      [](const Statement& row) { return row.column_int(0); }, cid);
  if (!found) return tl::unexpected(found.error());
  return found->has_value();
}

}  // namespace corvetail::core
