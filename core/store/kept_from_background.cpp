/*
 * Keeps a bounded set of marked content ids in one SQLite table. Marking and releasing take the
 * store's writer lock, while listing uses a read connection. A batch of marks and the trim after
 * it share one transaction, so the bound holds again when the batch commits. The rowid settles
 * ties between equal times, and the trim and the listing sort the same way, so what gets trimmed
 * is the tail of the list.
 */
#include "core/store/kept_from_background.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<void> keep_from_background(SqliteStore& store, const std::vector<std::string>& cids, KeptCause cause,
                                  std::int64_t at) {
  // Returns before the writer lock is taken, so an empty call does not trim either.
  if (cids.empty()) return {};
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<void> {
    for (const auto& cid : cids) {
      // A mark made again replaces the old row, whose rowid goes with it: the new row is the last
      // written as well.
      auto done = execute_sql(connection,
                              "INSERT OR REPLACE INTO kept_from_background (cid, kept_at, cause) VALUES (?1, ?2, ?3)",
                              cid, at, static_cast<std::int64_t>(cause));
      if (!done) return tl::unexpected(done.error());
    }
    // SQLite accepts OFFSET only after a LIMIT, and LIMIT -1 means no limit. With 65,540 rows the
    // first 65,536 are skipped and the last 4 in the order are deleted.
    auto trimmed = execute_sql(connection,
                               "DELETE FROM kept_from_background WHERE rowid IN (SELECT rowid FROM kept_from_background "
                               "ORDER BY kept_at DESC, rowid DESC LIMIT -1 OFFSET ?1)",
                               static_cast<std::int64_t>(kKeptFromBackgroundMax));
    if (!trimmed) return tl::unexpected(trimmed.error());
    return {};
  });
}

Result<std::vector<KeptMark>> list_kept_from_background(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, "SELECT cid, cause FROM kept_from_background ORDER BY kept_at DESC, rowid DESC",
                    [](const Statement& row) -> Result<KeptMark> {
                      auto cid = row.column_text(0);
                      if (!cid) return fail("kept_from_background row unreadable");
                      const auto stored = row.column_int(1).value_or(0);
                      // The number is checked before the cast because the enum is one byte wide: a
                      // stored 257 would otherwise turn into 1, Stopped.
                      const bool known = stored == static_cast<std::int64_t>(KeptCause::Stopped) ||
                                         stored == static_cast<std::int64_t>(KeptCause::CleanedUp);
                      return KeptMark{std::move(*cid), known ? static_cast<KeptCause>(stored) : KeptCause::Unknown};
                    });
}

// The row count is dropped, so releasing an object without a mark succeeds.
Result<void> release_from_background(SqliteStore& store, std::string_view cid) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, "DELETE FROM kept_from_background WHERE cid = ?1", cid);
  if (!done) return tl::unexpected(done.error());
  return {};
}

}  // namespace corvetail::core
