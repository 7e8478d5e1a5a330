/*
 * Moves account-state records between memory and the `acct_state` table. Writes take the store's
 * writer and run in one transaction, while reads borrow a read connection. put_acct_state is
 * acct_save with no settings and no pending marks, so both take the same path through put_record.
 */
#include "core/store/account_records.hpp"

#include "core/store/account_changes.hpp"
#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// The columns stand in the same order as in list_acct_state's SELECT, and read_record_row picks
// them by position. A new column has to be added in all three places.
constexpr std::string_view kPutRecordSql =
    "INSERT OR REPLACE INTO acct_state (key, lamport, device, wall_s, deleted, value) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

Result<void> put_record(Connection& connection, const RecordV1& record) {
  // The device id is an unsigned 64-bit number kept in SQLite's signed integer, bit for bit.
  auto done = execute_sql(connection, kPutRecordSql, record.key, record.lamport,
                          static_cast<std::int64_t>(record.device), record.wall_s, record.deleted, record.value);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<RecordV1> read_record_row(const Statement& row) {
  RecordV1 record;
  // Read as signed and cast back below, the reverse of put_record: a stored -1 comes out as
  // 18446744073709551615.
  std::int64_t device = 0;
  RequiredColumns required(row);
  required.text(0, record.key)
      .integer(1, record.lamport)
      .integer(2, device)
      .integer(3, record.wall_s)
      .flag(4, record.deleted)
      .blob(5, record.value);
  record.device = static_cast<std::uint64_t>(device);
  return required.finish(std::move(record));
}

}  // namespace

Result<void> put_acct_state(SqliteStore& store, std::span<const RecordV1> records) {
  return acct_save(store, records, {}, false);
}

Result<void> delete_acct_record(SqliteStore& store, std::span<const std::string> keys) {
  // Returns before the writer is locked, so an empty list neither waits for other writers nor
  // opens a transaction.
  if (keys.empty()) return {};
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Deferred, [&](Connection& connection) -> Result<void> {
    // A key without a row deletes nothing and is no error; the loop stops only when a statement
    // fails.
    for (const auto& key : keys) {
      if (auto done = execute_sql(connection, "DELETE FROM acct_state WHERE key = ?1", key); !done) {
        return tl::unexpected(done.error());
      }
    }
    return {};
  });
}

Result<bool> has_acct_record(SqliteStore& store, std::string_view key) {
  auto reader = store.acquire_read_connection();
  auto count = query_int(*reader, "SELECT COUNT(*) FROM acct_state WHERE key = ?1", key);
  if (!count) return tl::unexpected(count.error());
  return *count > 0;
}

Result<std::vector<RecordV1>> list_acct_state(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, "SELECT key, lamport, device, wall_s, deleted, value FROM acct_state ORDER BY key",
                    read_record_row);
}

Result<void> acct_save(SqliteStore& store, std::span<const RecordV1> records, std::span<const SettingPair> settings,
                       bool pending) {
  // Settings alone are still written; only a call with nothing to store skips the lock.
  if (records.empty() && settings.empty()) return {};
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Deferred, [&](Connection& connection) -> Result<void> {
    for (const auto& record : records) {
      if (auto done = put_record(connection, record); !done) return done;
      // Skips just the mark for this record; the loop goes on with the next one.
      if (!pending) continue;
      if (auto marked = execute_sql(connection, kMarkAcctApplyPendingSql, record.key); !marked) {
        return tl::unexpected(marked.error());
      }
    }
    // Written in the same transaction as the rows, so a counter passed here cannot be stored
    // without the records it belongs to.
    for (const auto& [key, value] : settings) {
      if (auto done = execute_sql(connection, "INSERT OR REPLACE INTO config (key, value) VALUES (?1, ?2)", key, value);
          !done) {
        return tl::unexpected(done.error());
      }
    }
    return {};
  });
}

}  // namespace corvetail::core
