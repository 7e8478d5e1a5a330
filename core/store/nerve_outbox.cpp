#include "core/store/nerve_outbox.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<bool> enqueue_nerve_outbox(SqliteStore& store, std::string_view msg_id, std::string_view group_id,
                                  ByteView envelope, std::int64_t created_at) {
  auto writer = store.lock_writer();
  auto changed = execute_sql(*writer,
                             "INSERT OR IGNORE INTO nerve_outbox (msg_id, group_id, envelope, attempts, created_at) "
                             "VALUES (?1, ?2, ?3, 0, ?4)",
                             msg_id, group_id, envelope, created_at);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

}  // namespace corvetail::core
