/*
 * Keeps the delivery queue in the pchat_outbox table, with one SQL statement per call and so no
 * explicit transaction. Changes take the store's writer, while listing and counting use a read
 * connection. A queued item has next_try_at equal to its creation time and is listed from then on
 * until it is deleted, purged or given a later time.
 */
#include "core/store/pchat_outbox.hpp"

#include <limits>

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<std::int64_t> enqueue_pchat_outbox(SqliteStore& store, std::int64_t kind, std::string_view addr,
                                          ByteView blob, std::int64_t now) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer,
                          "INSERT INTO pchat_outbox (kind, addr, blob, created_at, attempts, next_try_at, acked) "
                          "VALUES (?1, ?2, ?3, ?4, 0, ?4, '[]')",
                          kind, addr, blob, now);
  if (!done) return tl::unexpected(done.error());
  // Read while the writer is still held, because the next insert on that connection would replace
  // the value.
  return writer->last_insert_rowid();
}

Result<std::vector<PchatOutboxRow>> list_due_pchat_outbox(SqliteStore& store, std::int64_t now, std::uint64_t limit) {
  static const std::string sql = "SELECT " + std::string(kPchatOutboxColumns) +
                                 " FROM pchat_outbox WHERE next_try_at <= ?1 ORDER BY id LIMIT ?2";
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // SQLite takes a negative LIMIT as no limit, and a plain cast would turn the largest unsigned
  // value into -1, so large limits are capped first.
  const auto bound_limit = static_cast<std::int64_t>(limit > kLargest ? kLargest : limit);
  auto reader = store.acquire_read_connection();
  return query_list(*reader, sql, read_pchat_outbox_row, now, bound_limit);
}

Result<void> update_pchat_outbox_attempt(SqliteStore& store, std::int64_t id, std::string_view acked,
                                         std::uint32_t attempts, std::int64_t next_try_at) {
  auto writer = store.lock_writer();
  // An id that is no longer queued changes no row and still counts as success.
  auto done = execute_sql(*writer, "UPDATE pchat_outbox SET acked = ?2, attempts = ?3, next_try_at = ?4 WHERE id = ?1",
                          id, acked, attempts, next_try_at);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<void> delete_pchat_outbox_item(SqliteStore& store, std::int64_t id) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, "DELETE FROM pchat_outbox WHERE id = ?1", id);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<std::uint64_t> purge_pchat_outbox_before(SqliteStore& store, std::int64_t cutoff) {
  auto writer = store.lock_writer();
  // Age alone decides, whatever the attempts: a cutoff of 1000 drops an item created at 999 and
  // keeps one created at 1000.
  auto removed = execute_sql(*writer, "DELETE FROM pchat_outbox WHERE created_at < ?1", cutoff);
  if (!removed) return tl::unexpected(removed.error());
  return static_cast<std::uint64_t>(*removed);
}

Result<std::uint64_t> count_pchat_outbox(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  auto count = query_int(*reader, "SELECT COUNT(*) FROM pchat_outbox");
  if (!count) return tl::unexpected(count.error());
  return static_cast<std::uint64_t>(*count < 0 ? 0 : *count);
}

}  // namespace corvetail::core
