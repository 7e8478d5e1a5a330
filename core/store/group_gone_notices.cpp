/*
 * Keeps a small queue of notices ordered by row id alone, with no time column: writing adds at the
 * high end and trims the low end, listing reads upwards, and dismissing removes by group id.
 */
#include "core/store/group_gone_notices.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

// The row id tells the order they were kept in: a notice kept again replaces its row, and so
// becomes the latest.
Result<void> keep_group_gone_notice(SqliteStore& store, const GroupGoneNotice& notice) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<void> {
    // With groups A, B, C in rows 1, 2, 3, keeping A again deletes row 1 and inserts row 4, so the
    // listing becomes B, C, A. An update in place would leave A the oldest and the first to be
    // trimmed.
    auto written = execute_sql(connection,
                               "INSERT OR REPLACE INTO group_gone_notices (group_id, name, unsent) VALUES (?1, ?2, ?3)",
                               notice.group_id, notice.name, static_cast<std::int64_t>(notice.unsent));
    if (!written) return tl::unexpected(written.error());
    // Trimming after the insert lets the new notice count: a 17th pushes out the lowest row id,
    // never itself.
    auto bounded = execute_sql(connection,
                               "DELETE FROM group_gone_notices WHERE rowid NOT IN (SELECT rowid FROM "
                               "group_gone_notices ORDER BY rowid DESC LIMIT ?1)",
                               kGroupGoneNoticesKept);
    if (!bounded) return tl::unexpected(bounded.error());
    return {};
  });
}

Result<std::vector<GroupGoneNotice>> group_gone_notices(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, "SELECT group_id, name, unsent FROM group_gone_notices ORDER BY rowid",
                    [](const Statement& row) -> Result<GroupGoneNotice> {
                      GroupGoneNotice notice;
                      return RequiredColumns(row)
                          .text(0, notice.group_id)
                          .text(1, notice.name)
                          .integer(2, notice.unsent)
                          .finish(notice);
                    });
}

// A single statement, so it needs no explicit transaction; dismissing the same notice twice just
// gives false the second time.
Result<bool> drop_group_gone_notice(SqliteStore& store, std::string_view group_id) {
  auto writer = store.lock_writer();
  auto dropped = execute_sql(*writer, "DELETE FROM group_gone_notices WHERE group_id = ?1", group_id);
  if (!dropped) return tl::unexpected(dropped.error());
  return *dropped > 0;
}

}  // namespace corvetail::core
