/*
 * Stores chat requests and decides which arriving ones are kept. An arrival goes through
 * upsert_chat_request, which opens a transaction and leaves the decision to keep_request; a
 * refusal or an error ends without a commit. Later calls answer, scrub, prune or delete the stored
 * rows, and kChatRequestPending separates waiting rows from answered ones throughout. Scrubbing
 * works only once the status has been changed, so the status must be set first.
 */
#include "core/store/pchat_requests.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// The selected columns must stay in the order of the positions that read_chat_request_row reads.
const std::string kSelectRequests = "SELECT " + std::string(kChatRequestColumns) + " FROM chat_requests";

// A second arrival with the same chat id replaces every column except received_at. The row thus
// keeps its first arrival time, which decides its place in the lists and when prune_chat_requests
// removes it.
const std::string kInsertRequest =
    "INSERT INTO chat_requests (" + std::string(kChatRequestColumns) +
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) "
    "ON CONFLICT(chat_id) DO UPDATE SET requester_peer = excluded.requester_peer, "
    "requester_name = excluded.requester_name, requester_pseudo = excluded.requester_pseudo, "
    "chat_key = excluded.chat_key, key_version = excluded.key_version, via = excluded.via, "
    "via_group_id = excluded.via_group_id, via_group_name = excluded.via_group_name, "
    "via_token = excluded.via_token, preview_kind = excluded.preview_kind, "
    "preview_text = excluded.preview_text, preview_thumb = excluded.preview_thumb, "
    "created_at = excluded.created_at, status = excluded.status, node_items = excluded.node_items";

// Turns a changed-row count into plain success, so a statement that matched no row is not an error
// for the callers.
Result<void> request_execute_only(Result<std::int64_t> changed) {
  if (!changed) return tl::unexpected(changed.error());
  return {};
}

// Decides on the arriving request inside the caller's immediate transaction.
Result<bool> keep_request(Connection& connection, const ChatRequestRow& request) {
  auto stored_status = query_optional(connection, "SELECT status FROM chat_requests WHERE chat_id = ?1",
                                      [](const Statement& row) { return row.column_int(0); }, request.chat_id);
  if (!stored_status) return tl::unexpected(stored_status.error());
  // The outer level is the query's result and the inner one the row, which may be absent. An
  // accepted or blocked chat id ends here, so a repeated request cannot set it back to pending.
  if (*stored_status && **stored_status != kChatRequestPending) return false;

  // Counts the requester's pending rows under other chat ids. They are deleted below, so the limit
  // must not count them.
  auto others = query_int(connection,
                          "SELECT COUNT(*) FROM chat_requests WHERE requester_peer = ?1 AND status = ?2 AND chat_id != ?3",
                          request.requester_peer, kChatRequestPending, request.chat_id);
  if (!others) return tl::unexpected(others.error());

  // Limits apply only to a new chat id, since refreshing a row that is already pending adds none.
  if (!*stored_status) {
    auto pending =
        query_int(connection, "SELECT COUNT(*) FROM chat_requests WHERE status = ?1", kChatRequestPending);
    if (!pending) return tl::unexpected(pending.error());
    // With 100 pending, one of them from this requester, 99 is below the limit: that row is
    // deleted and the new one brings the total back to 100. With 100 pending from other people the
    // request is refused.
    if (*pending - *others >= kMaxPendingChatRequests) return false;
    // One group or one chat link is one channel: its group id or its token, the other empty.
    auto through_channel = query_int(connection,
                                     "SELECT COUNT(*) FROM chat_requests WHERE status = ?1 AND requester_peer != ?2 "
                                     "AND via = ?3 AND via_group_id = ?4 AND via_token = ?5",
                                     kChatRequestPending, request.requester_peer, request.via, request.via_group_id,
                                     request.via_token);
    if (!through_channel) return tl::unexpected(through_channel.error());
    // The requester's own rows are left out here too, as they are about to be replaced. With 24
    // requests of other people in the channel this one becomes the 25th; with 25 it is refused.
    if (*through_channel >= kMaxPendingPerChannel) return false;
  }

  // Runs after the last refusal, so older requests give way only to one that passed the limits.
  // Answered rows of the same requester stay.
  if (*others > 0) {
    auto removed = execute_sql(connection,
                               "DELETE FROM chat_requests WHERE requester_peer = ?1 AND status = ?2 AND chat_id != ?3",
                               request.requester_peer, kChatRequestPending, request.chat_id);
    if (!removed) return tl::unexpected(removed.error());
  }

  // The values are bound by position and must follow the order of kChatRequestColumns, all 17 of
  // them.
  auto inserted = execute_sql(connection, kInsertRequest, request.chat_id, request.requester_peer,
                              request.requester_name, request.requester_pseudo, request.chat_key,
                              request.key_version, request.via, request.via_group_id, request.via_group_name,
                              request.via_token, request.preview_kind, request.preview_text, request.preview_thumb,
                              request.created_at, request.received_at, request.status, request.node_items);
  if (!inserted) return tl::unexpected(inserted.error());
  return true;
}

}  // namespace

Result<bool> upsert_chat_request(SqliteStore& store, const ChatRequestRow& request) {
  // The limits count pending rows only and the insert stores the status as given, so any other
  // status would get past them.
  if (request.status != kChatRequestPending) {
    return fail("upsert_chat_request sólo guarda solicitudes pendientes (status " + std::to_string(request.status) +
                ")");
  }
  auto writer = store.lock_writer();
  // An immediate transaction takes SQLite's write lock at the start, so no other connection can
  // add a request between the counts and the insert.
  auto tx = Transaction::begin(*writer, TransactionKind::Immediate);
  if (!tx) return tl::unexpected(tx.error());
  auto kept = keep_request(*writer, request);
  if (!kept || !*kept) return kept;  // the transaction rolls back
  if (auto done = tx->commit(); !done) return tl::unexpected(done.error());
  return true;
}

Result<std::optional<ChatRequestRow>> get_chat_request(SqliteStore& store, std::string_view chat_id) {
  static const std::string sql = kSelectRequests + " WHERE chat_id = ?1";
  auto reader = store.acquire_read_connection();
  return query_optional(*reader, sql, read_chat_request_row, chat_id);
}

Result<std::vector<ChatRequestRow>> list_chat_requests(SqliteStore& store, std::int64_t status) {
  static const std::string sql = kSelectRequests + " WHERE status = ?1 ORDER BY received_at DESC, chat_id";
  auto reader = store.acquire_read_connection();
  return query_list(*reader, sql, read_chat_request_row, status);
}

Result<std::optional<ChatRequestRow>> get_pending_request_from(SqliteStore& store, ByteView requester) {
  // LIMIT 1 yields a single row even if several are pending, and equal arrival times are settled
  // by the greater chat id.
  static const std::string sql =
      kSelectRequests + " WHERE requester_peer = ?1 AND status = ?2 ORDER BY received_at DESC, chat_id DESC LIMIT 1";
  auto reader = store.acquire_read_connection();
  return query_optional(*reader, sql, read_chat_request_row, requester, kChatRequestPending);
}

Result<void> set_chat_request_status(SqliteStore& store, std::string_view chat_id, std::int64_t status) {
  auto writer = store.lock_writer();
  // The new status is stored as given, and an unknown chat id changes nothing yet succeeds.
  return request_execute_only(execute_sql(*writer, "UPDATE chat_requests SET status = ?2 WHERE chat_id = ?1", chat_id, status));
}

Result<void> scrub_chat_request(SqliteStore& store, std::string_view chat_id) {
  auto writer = store.lock_writer();
  // The blanks are empty blobs and empty text, not NULL, because read_chat_request_row fails on
  // NULL and one such row would fail a whole list. For a pending request the call changes nothing
  // and still succeeds.
  return request_execute_only(execute_sql(*writer,
                                  "UPDATE chat_requests SET chat_key = x'', preview_text = '', preview_thumb = x'' "
                                  "WHERE chat_id = ?1 AND status != ?2",
                                  chat_id, kChatRequestPending));
}

Result<void> delete_chat_request(SqliteStore& store, std::string_view chat_id) {
  auto writer = store.lock_writer();
  return request_execute_only(execute_sql(*writer, "DELETE FROM chat_requests WHERE chat_id = ?1", chat_id));
}

Result<std::uint64_t> prune_chat_requests(SqliteStore& store, std::int64_t pending_before,
                                          std::int64_t answered_before) {
  auto writer = store.lock_writer();
  // Both bounds are exclusive. With pending_before 500 and answered_before 200, a pending row
  // received at 499 goes and one at 500 stays, while an answered row goes at 199 and stays at 200.
  auto removed = execute_sql(*writer,
                             "DELETE FROM chat_requests WHERE (status = ?1 AND received_at < ?2) "
                             "OR (status != ?1 AND received_at < ?3)",
                             kChatRequestPending, pending_before, answered_before);
  if (!removed) return tl::unexpected(removed.error());
  return static_cast<std::uint64_t>(*removed);
}

Result<std::vector<std::string>> discard_sibling_chat_requests(SqliteStore& store, ByteView token,
                                                               std::string_view keep_chat_id) {
  // Requests that came through a group carry an empty token, so without this check an empty one
  // would match all of those still pending.
  if (token.empty()) return std::vector<std::string>{};
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) {
    // The ids are read before the rows disappear. Both statements use the same condition within
    // one immediate transaction, so the returned ids are exactly the deleted rows.
    auto ids = query_list(connection,
                          "SELECT chat_id FROM chat_requests WHERE status = ?1 AND via_token = ?2 AND chat_id != ?3 "
                          "ORDER BY received_at, chat_id",
                          [](const Statement& row) { return row.column_text(0); }, kChatRequestPending, token,
                          keep_chat_id);
    if (!ids || ids->empty()) return ids;
    auto removed = execute_sql(connection,
                               "DELETE FROM chat_requests WHERE status = ?1 AND via_token = ?2 AND chat_id != ?3",
                               kChatRequestPending, token, keep_chat_id);
    // The type is spelled out because every return in this lambda must have the same type as ids.
    if (!removed) return Result<std::vector<std::string>>(tl::unexpected(removed.error()));
    return ids;
  });
}

}  // namespace corvetail::core
