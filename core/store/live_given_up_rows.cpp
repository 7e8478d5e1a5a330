/*
 * Stores, lists and deletes marks keyed by message id in `live_given_up`. The two calls that take
 * a list run one statement per element inside a single transaction, and an error returned from the
 * lambda ends the batch so that no part of it stays. Deleting by group is one statement and needs
 * no transaction of its own.
 */
#include "core/store/live_given_up_rows.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<void> mark_live_given_up(SqliteStore& store, const std::vector<LiveGivenUpRow>& rows) {
  // An empty batch returns before the writer is locked, so it neither waits for another write nor
  // opens a transaction.
  if (rows.empty()) return {};
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<void> {
    for (const auto& row : rows) {
      // REPLACE removes the old row and inserts a new one with a new rowid. A mark written again
      // therefore sorts behind others with the same `given_up_at`, as the listing breaks ties by
      // rowid.
      auto done = execute_sql(connection,
                              "INSERT OR REPLACE INTO live_given_up (msg_id, group_id, word, given_up_at) "
                              "VALUES (?1, ?2, ?3, ?4)",
                              row.msg_id, row.group_id, static_cast<std::int64_t>(row.word), row.given_up_at);
      if (!done) return tl::unexpected(done.error());
    }
    return {};
  });
}

Result<std::vector<LiveGivenUpRow>> list_live_given_up(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader,
                    "SELECT msg_id, group_id, word, given_up_at FROM live_given_up ORDER BY given_up_at, rowid",
                    [](const Statement& row) -> Result<LiveGivenUpRow> {
                      LiveGivenUpRow mark;
                      // The word is read as a plain integer first, since the column may hold a
                      // number that is no `GivenUpWord`.
                      std::int64_t word = 0;
                      auto read = RequiredColumns(row)
                                      .text(0, mark.msg_id)
                                      .text(1, mark.group_id)
                                      .integer(2, word)
                                      .integer(3, mark.given_up_at)
                                      .finish(std::move(mark));
                      // `mark.word` starts as `NotKept`, so only other numbers need a change: 0
                      // stays `NotKept`, while 1 and an unknown 7 both become `Unconfirmed`.
                      // `read` is tested first because a failed read holds no mark to change.
                      if (read && word != static_cast<std::int64_t>(GivenUpWord::NotKept)) {
                        read->word = GivenUpWord::Unconfirmed;
                      }
                      return read;
                    });
}

Result<void> delete_live_given_up(SqliteStore& store, const std::vector<std::string>& msg_ids) {
  if (msg_ids.empty()) return {};
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<void> {
    for (const auto& msg_id : msg_ids) {
      // An id without a mark deletes nothing and is no error, so repeated or already deleted ids
      // do not fail the batch.
      auto done = execute_sql(connection, "DELETE FROM live_given_up WHERE msg_id = ?1", msg_id);
      if (!done) return tl::unexpected(done.error());
    }
    return {};
  });
}

Result<void> delete_live_given_up_of(SqliteStore& store, std::string_view group_id) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, "DELETE FROM live_given_up WHERE group_id = ?1", group_id);
  if (!done) return tl::unexpected(done.error());
  return {};
}

}  // namespace corvetail::core
