/*
 * Reads and changes the rows of `direct_chats`, the table that tells private chats from groups.
 * Whole rows are selected through `kDirectChatColumns` and decoded by `read_direct_chat_row`;
 * lookups use a read connection and changes hold the writer lock. The two functions that can store
 * the blocked state, `insert_direct_chat` and `set_direct_chat_state`, first release that lock and
 * then wipe the log. Renaming is the one change that also touches `groups`, in a single
 * transaction.
 */
#include "core/store/pchat_direct_chats.hpp"

#include "core/store/sqlite/wal_checkpointer.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

const std::string kSelectChats = "SELECT " + std::string(kDirectChatColumns) + " FROM direct_chats";
const std::string kGetChat = kSelectChats + " WHERE chat_id = ?1";
const std::string kListChats = kSelectChats + " ORDER BY created_at, chat_id";
// ?2 is the state to leave out. With chats of one person created at 5, 8 and 10, the last one
// blocked, the chat from 8 is returned; `chat_id` settles equal times.
const std::string kGetChatByPeer =
    kSelectChats + " WHERE peer = ?1 AND state != ?2 ORDER BY created_at DESC, chat_id DESC LIMIT 1";

// The thirteen placeholders follow the order of `kDirectChatColumns`, and `insert_direct_chat`
// binds its values in that order, so a new column has to be added in all three places. On a
// conflict only the columns named in the update change: `created_at` is left out of it and so
// keeps its first value, and a stored `peer_pseudo` wins over the new one unless it is empty.
const std::string kInsertChat =
    "INSERT INTO direct_chats (" + std::string(kDirectChatColumns) +
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
    "ON CONFLICT(chat_id) DO UPDATE SET peer = excluded.peer, "
    "peer_pseudo = CASE WHEN length(direct_chats.peer_pseudo) > 0 THEN direct_chats.peer_pseudo "
    "ELSE excluded.peer_pseudo END, "
    "my_pseudo = excluded.my_pseudo, name = excluded.name, state = excluded.state, via = excluded.via, "
    "via_group_id = excluded.via_group_id, via_group_name = excluded.via_group_name, "
    "verified = excluded.verified, key_version = excluded.key_version, created_by_me = excluded.created_by_me";

// `sql` must take the id as its only parameter; what it selects doesn't matter, just whether a row
// comes back.
Result<bool> has_row(Connection& connection, std::string_view sql, std::string_view id) {
  auto row = query_optional(connection, sql, [](const Statement&) -> Result<bool> { return true; }, id);
  if (!row) return tl::unexpected(row.error());
  return row->has_value();
}

// Drops the count of changed rows and keeps the error. Through it, a rename, state or verified
// change for an unknown chat id succeeds without changing a row.
Result<void> execute_only(Result<std::int64_t> changed) {
  if (!changed) return tl::unexpected(changed.error());
  return {};
}

}  // namespace

Result<bool> is_direct_chat(SqliteStore& store, std::string_view id) {
  auto reader = store.acquire_read_connection();
  return has_row(*reader, "SELECT 1 FROM direct_chats WHERE chat_id = ?1", id);
}

Result<std::unordered_set<std::string>> list_direct_chat_ids(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  auto ids = query_list(*reader, "SELECT chat_id FROM direct_chats",
                        [](const Statement& row) { return row.column_text(0); });
  if (!ids) return tl::unexpected(ids.error());
  // The ids are moved out of the list, which is not used again.
  return std::unordered_set<std::string>(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
}

Result<std::optional<DirectChatRow>> get_direct_chat(SqliteStore& store, std::string_view chat_id) {
  auto reader = store.acquire_read_connection();
  return query_optional(*reader, kGetChat, read_direct_chat_row, chat_id);
}

Result<std::vector<DirectChatRow>> list_direct_chats(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, kListChats, read_direct_chat_row);
}

Result<std::optional<DirectChatRow>> get_direct_chat_by_peer(SqliteStore& store, ByteView peer) {
  auto reader = store.acquire_read_connection();
  return query_optional(*reader, kGetChatByPeer, read_direct_chat_row, peer, kDirectChatBlocked);
}

Result<void> insert_direct_chat(SqliteStore& store, const DirectChatRow& chat) {
  {
    // The inner block ends the writer lock before the log is wiped, and the row has been written
    // by then.
    auto writer = store.lock_writer();
    auto done = execute_only(execute_sql(*writer, kInsertChat, chat.chat_id, chat.peer, chat.peer_pseudo, chat.my_pseudo,
                                         chat.name, chat.state, chat.via, chat.via_group_id, chat.via_group_name,
                                         chat.verified, chat.key_version, chat.created_at, chat.created_by_me));
    // A failed write and a chat in another state both leave here, so the log is wiped only after a
    // blocked chat was stored.
    if (!done || chat.state != kDirectChatBlocked) return done;
  }
  // A chat blocked loses its draft (a trigger): the log's earlier images of its page go too.
  store.checkpointer().wipe_log();
  return {};
}

Result<void> rename_direct_chat(SqliteStore& store, std::string_view chat_id, std::string_view name) {
  auto writer = store.lock_writer();
  // Both names change or neither does: an error in the second update undoes the first.
  return in_transaction(*writer, TransactionKind::Deferred, [&](Connection& connection) -> Result<void> {
    auto chat = execute_sql(connection, "UPDATE direct_chats SET name = ?2 WHERE chat_id = ?1", chat_id, name);
    if (!chat) return tl::unexpected(chat.error());
    // The EXISTS test keeps this from renaming an ordinary group: with a group's id, neither
    // update matches a row.
    return execute_only(execute_sql(
        connection,
        "UPDATE groups SET name = ?2 WHERE id = ?1 AND EXISTS (SELECT 1 FROM direct_chats WHERE chat_id = ?1)",
        chat_id, name));
  });
}

Result<void> set_direct_chat_state(SqliteStore& store, std::string_view chat_id, std::int64_t state) {
  {
    auto writer = store.lock_writer();
    auto done = execute_only(execute_sql(*writer, "UPDATE direct_chats SET state = ?2 WHERE chat_id = ?1", chat_id, state));
    // Only the new state is looked at, not the old one, so blocking a chat that is already blocked
    // wipes the log again.
    if (!done || state != kDirectChatBlocked) return done;
  }
  // A chat blocked loses its draft (a trigger): the log's earlier images of its page go too.
  store.checkpointer().wipe_log();
  return {};
}

Result<void> set_direct_chat_verified(SqliteStore& store, std::string_view chat_id, bool verified) {
  auto writer = store.lock_writer();
  return execute_only(
      execute_sql(*writer, "UPDATE direct_chats SET verified = ?2 WHERE chat_id = ?1", chat_id, verified));
}

Result<bool> set_direct_chat_peer_pseudo(SqliteStore& store, std::string_view chat_id, ByteView pseudo) {
  // Without this, an empty pseudonym would match a row that has none yet, and the call would
  // report it as stored.
  if (pseudo.empty()) return false;
  auto writer = store.lock_writer();
  // The length test sits in the update itself, so of two calls for one chat only the first finds
  // the field empty; the second changes nothing and returns false.
  auto changed = execute_sql(
      *writer, "UPDATE direct_chats SET peer_pseudo = ?2 WHERE chat_id = ?1 AND length(peer_pseudo) = 0", chat_id,
      pseudo);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

Result<bool> chat_id_in_use(SqliteStore& store, std::string_view id) {
  auto reader = store.acquire_read_connection();
  // OR stops at the first table that has it.
  auto used = query_int(*reader,
                        "SELECT EXISTS(SELECT 1 FROM direct_chats WHERE chat_id = ?1) "
                        "OR EXISTS(SELECT 1 FROM groups WHERE id = ?1) "
                        "OR EXISTS(SELECT 1 FROM group_keys WHERE group_id = ?1) "
                        "OR EXISTS(SELECT 1 FROM messages WHERE group_id = ?1)",
                        id);
  if (!used) return tl::unexpected(used.error());
  return *used != 0;
}

}  // namespace corvetail::core
