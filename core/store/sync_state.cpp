/*
 * Keeps one flag per group in group_sync_state. The query treats a missing row like a 0, so a
 * group needs no row until its sync is marked done.
 */
#include "core/store/sync_state.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<bool> needs_full_history_sync(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  auto synced = query_optional(
      *reader, "SELECT full_history_synced FROM group_sync_state WHERE group_id = ?1",
      [](const Statement& row) { return row.column_int(0); }, group_id);
  if (!synced) return tl::unexpected(synced.error());
  return !*synced || **synced == 0;
}

Result<void> mark_full_history_synced(SqliteStore& store, std::string_view group_id) {
  auto writer = store.lock_writer();
  // Marking twice succeeds. The conflict branch writes only the flag, while INSERT OR REPLACE
  // would also reset whatever else the row holds.
  auto done = execute_sql(*writer,
                          "INSERT INTO group_sync_state (group_id, full_history_synced) VALUES (?1, 1) "
                          "ON CONFLICT(group_id) DO UPDATE SET full_history_synced = 1",
                          group_id);
  if (!done) return tl::unexpected(done.error());
  return {};
}

}  // namespace corvetail::core
