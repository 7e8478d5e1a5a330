#include "core/store/groups_archive.hpp"

#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::core {

Result<void> archive_group(SqliteStore& store, std::string_view group_id, std::string_view requested_by) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer,
                          "INSERT OR IGNORE INTO archived_groups (group_id, requested_by, requested_at) "
                          "VALUES (?1, ?2, ?3)",
                          group_id, requested_by, store_now_seconds());
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<bool> is_group_archived(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  auto found = query_optional(
      *reader, "SELECT 1 FROM archived_groups WHERE group_id = ?1 LIMIT 1",
      [](const Statement& row) { return row.column_int(0); }, group_id);
  return found.map([](const auto& row) { return row.has_value(); });
}

}  // namespace corvetail::core
