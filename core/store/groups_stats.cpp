/*
 * Reads the stored totals and rebuilds them from the messages. `get_group_stats` goes through
 * `find_group_stats` and turns a missing row into zeros, so a caller that must tell the two apart
 * needs the latter. The rebuild holds the writer lock while it replaces the whole table.
 */
#include "core/store/groups_stats.hpp"

#include <algorithm>

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<GroupStats> get_group_stats(SqliteStore& store, std::string_view group_id) {
  auto stats = find_group_stats(store, group_id);
  if (!stats) return tl::unexpected(stats.error());
  return stats->value_or(GroupStats{});
}

Result<std::optional<GroupStats>> find_group_stats(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  auto stats = query_optional(
      *reader, "SELECT message_count, total_size FROM group_stats WHERE group_id = ?1",
      [](const Statement& row) -> Result<GroupStats> {
        std::int64_t count = 0;
        std::int64_t size = 0;
        auto read = RequiredColumns(row).integer(0, count).integer(1, size).outcome();
        if (!read) return tl::unexpected(read.error());
        // Clamped before the cast, since -1 cast directly would read as 18446744073709551615.
        return GroupStats{static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0)),
                          static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0))};
      },
      group_id);
  return stats;
}

Result<std::int64_t> rebuild_group_stats(SqliteStore& store) {
  // One transaction, so readers never see every group at (0, 0) halfway through.
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [](Connection& connection) -> Result<std::int64_t> {
    if (auto cleared = execute_sql(connection, "DELETE FROM group_stats"); !cleared) return cleared;
    // Groups without messages get no row. SUM skips NULL sizes, and COALESCE covers a group that
    // has nothing else: sizes 10, NULL and 5 give (3, 15).
    return execute_sql(connection,
                       "INSERT INTO group_stats (group_id, message_count, total_size) "
                       "SELECT group_id, COUNT(*), COALESCE(SUM(media_size), 0) FROM messages GROUP BY group_id");
  });
}

}  // namespace corvetail::core
