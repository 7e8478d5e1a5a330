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

}  // namespace corvetail::core
