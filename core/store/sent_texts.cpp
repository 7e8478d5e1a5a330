/*
 * Maps a send id to the message it produced, in the table `sent_texts`. Lookups use a read
 * connection, while keeping and forgetting an id take the writer lock. Old rows are purged only
 * when a new id is kept, so a lookup can still return a row past its keeping time.
 */
#include "core/store/sent_texts.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<std::optional<SentText>> find_sent_text(SqliteStore& store, std::string_view send_id) {
  auto reader = store.acquire_read_connection();
  return query_optional(
      *reader, "SELECT group_id, message_id FROM sent_texts WHERE send_id = ?1",
      [](const Statement& row) -> Result<SentText> {
        auto group_id = row.column_text(0);
        if (!group_id) return tl::unexpected(group_id.error());
        auto message_id = row.column_text(1);
        if (!message_id) return tl::unexpected(message_id.error());
        return SentText{std::move(*group_id), std::move(*message_id)};
      },
      send_id);
}

Result<void> keep_sent_text(SqliteStore& store, std::string_view send_id, const SentText& sent, std::int64_t now_s) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<void> {
    // A repeated id changes nothing and still succeeds, so neither its message nor its `sent_at`
    // is renewed.
    auto kept = execute_sql(connection,
                            "INSERT INTO sent_texts (send_id, group_id, message_id, sent_at) VALUES (?1, ?2, ?3, ?4) "
                            "ON CONFLICT(send_id) DO NOTHING",
                            send_id, sent.group_id, sent.message_id, now_s);
    if (!kept) return tl::unexpected(kept.error());
    // The comparison is strict: at `now_s` 3000000 the limit is 408000, and a row sent exactly
    // then stays.
    auto aged = execute_sql(connection, "DELETE FROM sent_texts WHERE sent_at < ?1", now_s - kSentTextsKeptSeconds);
    if (!aged) return tl::unexpected(aged.error());
    return {};
  });
}

Result<void> forget_sent_text(SqliteStore& store, std::string_view send_id) {
  auto writer = store.lock_writer();
  auto forgotten = execute_sql(*writer, "DELETE FROM sent_texts WHERE send_id = ?1", send_id);
  if (!forgotten) return tl::unexpected(forgotten.error());
  return {};
}

}  // namespace corvetail::core
