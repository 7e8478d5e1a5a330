/*
 * Keeps outgoing messages in `live_outbox` and lists them with or without their envelopes. A
 * caller can walk the queue by its light heads and then fetch the envelopes it needs by id,
 * instead of loading them all. Fetching splits a long id list over several statements, while
 * deleting by ids runs one statement per id inside one transaction. The listings share the order
 * `created_at, rowid`.
 */
#include "core/store/live_outbox_rows.hpp"

#include <algorithm>

#include "core/store/id_list_statements.hpp"
#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// Ids per IN list, well below SQLite's bound on parameters.
constexpr std::size_t kOutboxIdsPerStatement = 500;

// Serves both head listings, so each must select message id, group id and time in this order.
Result<LiveOutboxHead> read_outbox_head(const Statement& row) {
  LiveOutboxHead head;
  return RequiredColumns(row).text(0, head.msg_id).text(1, head.group_id).integer(2, head.created_at).finish(std::move(head));
}

}  // namespace

Result<void> enqueue_live_outbox(SqliteStore& store, std::string_view msg_id, std::string_view group_id,
                                 ByteView envelope, std::int64_t created_at) {
  auto writer = store.lock_writer();
  // Replacing a row gives it a new rowid. A message stored again with its old `created_at` keeps
  // its place by time but moves behind other rows of that same time.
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
                      // The four columns are checked together before any is dereferenced, so one
                      // unreadable column makes the row an error and never a half-filled
                      // `LiveOutboxRow`.
                      if (!msg_id || !group_id || !envelope || !created_at) return fail("live_outbox row unreadable");
                      return LiveOutboxRow{std::move(*msg_id), std::move(*group_id), std::move(*envelope), *created_at};
                    });
}

Result<std::vector<LiveOutboxHead>> list_live_outbox_heads(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, "SELECT msg_id, group_id, created_at FROM live_outbox ORDER BY created_at, rowid",
                    read_outbox_head);
}

Result<std::vector<LiveOutboxHead>> list_live_outbox_heads_of(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader,
                    "SELECT msg_id, group_id, created_at FROM live_outbox WHERE group_id = ?1 ORDER BY created_at, rowid",
                    read_outbox_head, group_id);
}

Result<std::map<std::string, Bytes>> get_live_outbox_envelopes(SqliteStore& store,
                                                               const std::vector<std::string>& msg_ids) {
  std::map<std::string, Bytes> found;
  auto reader = store.acquire_read_connection();
  // Walks the ids in slices of at most 500: 1200 ids give 0 to 499, 500 to 999 and 1000 to 1199,
  // the `min` below cutting the last slice short. An empty list skips the loop and gives an empty
  // map, which matters because no statement with an empty IN list is built.
  for (std::size_t at = 0; at < msg_ids.size(); at += kOutboxIdsPerStatement) {
    const std::vector<std::string> ids(msg_ids.begin() + static_cast<std::ptrdiff_t>(at),
                                       msg_ids.begin() + static_cast<std::ptrdiff_t>(std::min(msg_ids.size(), at + kOutboxIdsPerStatement)));
    // The number of placeholders comes from the slice and not from the constant, so that the
    // shorter last slice has no parameter left unbound.
    auto statement = prepare_with_ids(
        *reader, "SELECT msg_id, envelope FROM live_outbox WHERE msg_id IN (" + plain_placeholders(ids.size()) + ")", ids);
    if (!statement) return tl::unexpected(statement.error());
    auto rows = statement->query_rows([](const Statement& row) -> Result<std::pair<std::string, Bytes>> {
      std::pair<std::string, Bytes> entry;
      return RequiredColumns(row).text(0, entry.first).blob(1, entry.second).finish(std::move(entry));
    });
    if (!rows) return tl::unexpected(rows.error());
    // Ids without a row are simply missing from the map. An id repeated within one slice matches
    // its row once; repeated in two slices it is read twice, and `emplace` keeps the first copy.
    for (auto& [id, envelope] : *rows) found.emplace(std::move(id), std::move(envelope));
  }
  return found;
}

Result<void> delete_live_outbox(SqliteStore& store, const std::vector<std::string>& msg_ids) {
  if (msg_ids.empty()) return {};
  auto writer = store.lock_writer();
  // Immediate takes SQLite's write lock when the transaction begins, so a lock conflict shows up
  // before the first row is deleted and not halfway through.
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<void> {
    for (const auto& msg_id : msg_ids) {
      auto done = execute_sql(connection, "DELETE FROM live_outbox WHERE msg_id = ?1", msg_id);
      if (!done) return tl::unexpected(done.error());
    }
    return {};
  });
}

Result<void> delete_live_outbox_of(SqliteStore& store, std::string_view group_id) {
  auto writer = store.lock_writer();
  // A single statement is atomic by itself, so this needs no transaction around it to remove the
  // whole group or nothing.
  auto done = execute_sql(*writer, "DELETE FROM live_outbox WHERE group_id = ?1", group_id);
  if (!done) return tl::unexpected(done.error());
  return {};
}

}  // namespace corvetail::core
