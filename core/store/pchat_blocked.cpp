/*
 * Keeps the `chat_blocked` table, one row per blocked person, found by the bytes of the peer id.
 * Blocking and unblocking run under the writer lock, the lookups on a read connection. Whole rows
 * are selected through one shared column list and decoded by `read_blocked_peer_row`.
 */
#include "core/store/pchat_blocked.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// The column list and `read_blocked_peer_row` have to agree on the order of the columns.
const std::string kSelectBlocked = "SELECT " + std::string(kBlockedPeerColumns) + " FROM chat_blocked";

}  // namespace

Result<void> block_peer(SqliteStore& store, ByteView peer, std::string_view name, std::int64_t blocked_at) {
  auto writer = store.lock_writer();
  // The update names only `name`, which is why the first `blocked_at` survives. Blocked as "Ann"
  // at 100 and again with an empty name at 200, the row still says "Ann" and 100.
  auto done = execute_sql(*writer,
                          "INSERT INTO chat_blocked (peer, name, blocked_at) VALUES (?1, ?2, ?3) "
                          "ON CONFLICT(peer) DO UPDATE SET name = CASE WHEN length(excluded.name) > 0 "
                          "THEN excluded.name ELSE chat_blocked.name END",
                          peer, name, blocked_at);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<bool> unblock_peer(SqliteStore& store, ByteView peer) {
  auto writer = store.lock_writer();
  auto removed = execute_sql(*writer, "DELETE FROM chat_blocked WHERE peer = ?1", peer);
  if (!removed) return tl::unexpected(removed.error());
  return *removed > 0;
}

Result<bool> is_peer_blocked(SqliteStore& store, ByteView peer) {
  auto reader = store.acquire_read_connection();
  // The row's presence is the whole answer, so the reader ignores the selected constant.
  auto row = query_optional(*reader, "SELECT 1 FROM chat_blocked WHERE peer = ?1",
                            [](const Statement&) -> Result<bool> { return true; }, peer);
  if (!row) return tl::unexpected(row.error());
  return row->has_value();
}

Result<std::optional<BlockedPeerRow>> get_blocked_peer(SqliteStore& store, ByteView peer) {
  static const std::string sql = kSelectBlocked + " WHERE peer = ?1";
  auto reader = store.acquire_read_connection();
  return query_optional(*reader, sql, read_blocked_peer_row, peer);
}

Result<std::vector<BlockedPeerRow>> list_blocked_peers(SqliteStore& store) {
  // Built once, on the first call, from the constant above.
  static const std::string sql = kSelectBlocked + " ORDER BY blocked_at DESC, peer";
  auto reader = store.acquire_read_connection();
  return query_list(*reader, sql, read_blocked_peer_row);
}

}  // namespace corvetail::core
