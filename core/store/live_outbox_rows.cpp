#include "core/store/live_outbox_rows.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<void> enqueue_live_outbox(SqliteStore& store, std::string_view msg_id, std::string_view group_id,
                                 ByteView envelope, std::int64_t created_at) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer,
                          "INSERT OR REPLACE INTO live_outbox (msg_id, group_id, envelope, created_at) "
                          "VALUES (?1, ?2, ?3, ?4)",
                          msg_id, group_id, envelope, created_at);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<std::vector<LiveOutboxRow>> list_live_outbox(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, "SELECT msg_id, group_id, envelope, created_at FROM live_outbox ORDER BY created_at, rowid",
                    [](const Statement& row) -> Result<LiveOutboxRow> {
                      auto msg_id = row.column_text(0);
                      auto group_id = row.column_text(1);
                      auto envelope = row.column_blob(2);
                      auto created_at = row.column_int(3);
                      if (!msg_id || !group_id || !envelope || !created_at) return fail("live_outbox row unreadable");
                      return LiveOutboxRow{std::move(*msg_id), std::move(*group_id), std::move(*envelope), *created_at};
                    });
}

Result<void> delete_live_outbox(SqliteStore& store, const std::vector<std::string>& msg_ids) {
  if (msg_ids.empty()) return {};
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<void> {
    for (const auto& msg_id : msg_ids) {
      auto done = execute_sql(connection, "DELETE FROM live_outbox WHERE msg_id = ?1", msg_id);
      if (!done) return tl::unexpected(done.error());
    }
    return {};
  });
}

}  // namespace corvetail::core
