/*
 * Keeps a queue of envelopes in the `nerve_outbox` table: an entry goes in with zero attempts, is
 * read back in batches, has its attempts counted and is deleted by its key. The functions that
 * write take the store's writer lock, while listing uses a read connection, so a listed row can be
 * gone by the time its attempt is counted. Nothing here drops an entry because of its attempt
 * count.
 */
#include "core/store/nerve_outbox.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<bool> enqueue_nerve_outbox(SqliteStore& store, std::string_view msg_id, std::string_view group_id,
                                  ByteView envelope, std::int64_t created_at) {
  auto writer = store.lock_writer();
  // OR IGNORE turns a key conflict into zero changed rows instead of an error, which is how a
  // repeated key comes back as false with the queued envelope and its attempts untouched.
  auto changed = execute_sql(*writer,
                             "INSERT OR IGNORE INTO nerve_outbox (msg_id, group_id, envelope, attempts, created_at) "
                             "VALUES (?1, ?2, ?3, 0, ?4)",
                             msg_id, group_id, envelope, created_at);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

Result<std::vector<NerveOutboxRow>> list_nerve_outbox(SqliteStore& store, std::int64_t limit) {
  auto reader = store.acquire_read_connection();
  // `rowid` settles equal `created_at` values, so the order is the same from one listing to the
  // next. SQLite reads a negative limit as no limit.
  return query_list(
      *reader, "SELECT msg_id, group_id, envelope, attempts FROM nerve_outbox ORDER BY created_at, rowid LIMIT ?1",
      [](const Statement& row) -> Result<NerveOutboxRow> {
        auto key = row.column_text(0);
        auto group_id = row.column_text(1);
        auto envelope = row.column_blob(2);
        auto attempts = row.column_int(3);
        // One unreadable column makes the row an error, never a half-filled entry.
        if (!key || !group_id || !envelope || !attempts) return fail("nerve_outbox row unreadable");
        return NerveOutboxRow{std::move(*key), std::move(*group_id), std::move(*envelope), *attempts};
      },
      limit);
}

Result<bool> bump_nerve_outbox_attempt(SqliteStore& store, std::string_view key, std::int64_t now) {
  auto writer = store.lock_writer();
  // The count is raised inside the statement, so no earlier read of `attempts` can be written back
  // over a newer one.
  auto changed = execute_sql(*writer, "UPDATE nerve_outbox SET attempts = attempts + 1, last_attempt = ?2 WHERE msg_id = ?1",
                             key, now);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

Result<void> delete_nerve_outbox(SqliteStore& store, std::string_view key) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, "DELETE FROM nerve_outbox WHERE msg_id = ?1", key);
  if (!done) return tl::unexpected(done.error());
  return {};
}

}  // namespace corvetail::core
