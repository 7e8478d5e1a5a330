/*
 * Keeps account keys moving through their tables, so that a change noted here is still on record
 * until its batch is closed. note_acct_change and seed_acct_changes fill acct_changes,
 * take_acct_changes moves a batch to acct_inflight, and clear_acct_inflight ends it, while
 * acct_recover_inflight sends an unfinished batch back. acct_apply_pending runs beside this path:
 * mark_acct_apply_pending adds keys and acct_apply_done removes them. Changes go through the
 * writer lock, counts and listings through a read connection.
 */
#include "core/store/account_changes.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// Runs `sql` with each key as ?1, all in one deferred transaction; an empty list does nothing.
Result<void> run_for_each_key(SqliteStore& store, std::string_view sql, std::span<const std::string> keys) {
  // Leaves before lock_writer, so an empty call never waits for another writer.
  if (keys.empty()) return {};
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Deferred, [&](Connection& connection) -> Result<void> {
    for (const auto& key : keys) {
      // The first failing key ends the loop with its error, and the keys before it must not stay
      // written either: callers rely on all or none.
      if (auto done = execute_sql(connection, sql, key); !done) return tl::unexpected(done.error());
    }
    return {};
  });
}

// `sql` must yield one integer. The clamp keeps a negative value from turning into a huge unsigned
// one: -1 would be cast to 18446744073709551615.
Result<std::uint64_t> count_rows(SqliteStore& store, std::string_view sql) {
  auto reader = store.acquire_read_connection();
  auto count = query_int(*reader, sql);
  if (!count) return tl::unexpected(count.error());
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0));
}

// Every family of account items, as the keys they are queued under. The SELECTs over whole
// tables end in "WHERE 1": without a WHERE, SQLite would read the ON of the upsert as a join
// condition. Setting families are found by key range.
constexpr std::array<std::string_view, 13> kSeedStatements = {
    "INSERT INTO acct_changes (key, at) SELECT 'vault/file/' || cid, 0 FROM shared_files WHERE 1 "
    "ON CONFLICT(key) DO NOTHING",
    "INSERT INTO acct_changes (key, at) SELECT 'inv/' || group_id, 0 FROM saved_invitations WHERE 1 "
    "ON CONFLICT(key) DO NOTHING",
    "INSERT INTO acct_changes (key, at) SELECT 'block/' || lower(hex(peer)), 0 FROM chat_blocked WHERE 1 "
    "ON CONFLICT(key) DO NOTHING",
    "INSERT INTO acct_changes (key, at) SELECT 'read/' || substr(key, 9), 0 FROM config "
    "WHERE key >= 'read_ts:' AND key < 'read_ts;' AND CAST(value AS INTEGER) > 0 ON CONFLICT(key) DO NOTHING",
    "INSERT INTO acct_changes (key, at) SELECT 'mod/disc/' || substr(key, 26), 0 FROM config "
    "WHERE key >= 'album-proposal:discarded:' AND key < 'album-proposal:discarded;' ON CONFLICT(key) DO NOTHING",
    "INSERT INTO acct_changes (key, at) SELECT 'mod/filter', 0 FROM config "
    "WHERE key = 'moderation:filter_enabled' ON CONFLICT(key) DO NOTHING",
    "INSERT INTO acct_changes (key, at) SELECT 'vault/album/' || id, 0 FROM shared_albums WHERE 1 "
    "ON CONFLICT(key) DO NOTHING",
    "INSERT INTO acct_changes (key, at) SELECT 'vault/member/' || cid || '/' || album_id, 0 FROM shared_file_albums "
    "WHERE 1 ON CONFLICT(key) DO NOTHING",
    "INSERT INTO acct_changes (key, at) SELECT 'grp/' || g.id, 0 FROM groups g JOIN group_keys k ON k.group_id = g.id "
    "WHERE NOT EXISTS (SELECT 1 FROM direct_chats d WHERE d.chat_id = g.id) ON CONFLICT(key) DO NOTHING",
    "INSERT INTO acct_changes (key, at) SELECT 'chat/' || chat_id, 0 FROM direct_chats WHERE 1 "
    "ON CONFLICT(key) DO NOTHING",
    "INSERT INTO acct_changes (key, at) SELECT 'lnk/' || lower(hex(token)), 0 FROM chat_links WHERE 1 "
    "ON CONFLICT(key) DO NOTHING",
    "INSERT INTO acct_changes (key, at) SELECT 'set/inbox_epoch', 0 FROM config WHERE key = 'pchat:epoch' "
    "ON CONFLICT(key) DO NOTHING",
    "INSERT INTO acct_changes (key, at) SELECT 'set/allow_from_groups', 0 FROM config "
    "WHERE key = 'pchat:allow_from_groups' ON CONFLICT(key) DO NOTHING",
};

}  // namespace

Result<void> note_acct_change(SqliteStore& store, std::span<const std::string> keys) {
  return run_for_each_key(store, kQueueAcctChangeSql, keys);
}

Result<std::vector<std::string>> take_acct_changes(SqliteStore& store, std::uint64_t limit) {
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // SQLite takes a negative LIMIT as no limit, and a value above the signed maximum would become
  // negative in the cast. A `limit` of 2^64-1 is therefore bound as 2^63-1.
  const auto bound_limit = static_cast<std::int64_t>(std::min(limit, kLargest));
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Deferred, [&](Connection& connection) {
    // The batch is read completely into a list before the loop below deletes from the same table,
    // so no open cursor runs over rows that are disappearing.
    auto keys = query_list(connection, "SELECT key FROM acct_changes ORDER BY at, key LIMIT ?1",
                           [](const Statement& row) { return row.column_text(0); }, bound_limit);
    if (!keys) return keys;
    for (const auto& key : *keys) {
      // A key noted again while its earlier batch is still in flight sits in both tables; OR
      // IGNORE then keeps the one in-flight row instead of failing the batch.
      auto moved = execute_sql(connection, "INSERT OR IGNORE INTO acct_inflight (key) VALUES (?1)", key);
      if (moved) moved = execute_sql(connection, "DELETE FROM acct_changes WHERE key = ?1", key);
      if (!moved) return Result<std::vector<std::string>>(tl::unexpected(moved.error()));
    }
    return keys;
  });
}

Result<std::uint64_t> acct_recover_inflight(SqliteStore& store) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Deferred, [&](Connection& connection) -> Result<std::uint64_t> {
    // Counted before the DELETE empties the table, and over all in-flight keys, including those
    // already queued. With a and b in flight and b queued, a is inserted, b keeps its time, and
    // the result is 2.
    auto moved = query_int(connection, "SELECT COUNT(*) FROM acct_inflight");
    if (!moved) return tl::unexpected(moved.error());
    // "WHERE 1": without a WHERE, SQLite would read the upsert's ON as a join condition.
    auto queued = execute_sql(connection,
                              "INSERT INTO acct_changes (key, at) SELECT key, strftime('%s','now') FROM acct_inflight "
                              "WHERE 1 ON CONFLICT(key) DO NOTHING");
    // Runs only if the keys were queued; emptying the table after a failed insert would lose them.
    if (queued) queued = execute_sql(connection, "DELETE FROM acct_inflight");
    if (!queued) return tl::unexpected(queued.error());
    return static_cast<std::uint64_t>(std::max<std::int64_t>(*moved, 0));
  });
}

// Touches acct_inflight alone: a key that changed again during the batch keeps its row in
// acct_changes and is taken by a later batch.
Result<void> clear_acct_inflight(SqliteStore& store, std::span<const std::string> keys) {
  return run_for_each_key(store, "DELETE FROM acct_inflight WHERE key = ?1", keys);
}

Result<std::uint64_t> count_acct_changes(SqliteStore& store) {
  return count_rows(store, "SELECT COUNT(*) FROM acct_changes");
}

Result<void> mark_acct_apply_pending(SqliteStore& store, std::span<const std::string> keys) {
  return run_for_each_key(store, kMarkAcctApplyPendingSql, keys);
}

// Keys left out of `keys` stay listed by list_acct_apply_pending, so an item that could not be
// applied can be tried again. A key that is not pending is no error.
Result<void> acct_apply_done(SqliteStore& store, std::span<const std::string> keys) {
  return run_for_each_key(store, "DELETE FROM acct_apply_pending WHERE key = ?1", keys);
}

Result<std::vector<std::string>> list_acct_apply_pending(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, "SELECT key FROM acct_apply_pending ORDER BY key",
                    [](const Statement& row) { return row.column_text(0); });
}

Result<std::uint64_t> count_acct_apply_pending(SqliteStore& store) {
  return count_rows(store, "SELECT COUNT(*) FROM acct_apply_pending");
}

// Looks only at acct_changes for duplicates: a second run adds nothing while the keys are still
// queued, but queues them again once they have been taken.
Result<std::uint64_t> seed_acct_changes(SqliteStore& store) {
  auto writer = store.lock_writer();
  std::uint64_t inserted = 0;
  // Setting keys are cut by position, counted from 1: 'read_ts:' has 8 characters, so substr from
  // 9 turns 'read_ts:g1' into 'read/g1'. The range ends at ';', the character after ':'. A change
  // of prefix must change bounds and offset together.
  for (const auto sql : kSeedStatements) {
    auto statement = writer->prepare_uncached(sql);
    if (!statement) return tl::unexpected(statement.error());
    auto added = statement->execute();
    if (!added) return tl::unexpected(added.error());
    // Rows skipped by DO NOTHING are not part of the count.
    inserted += static_cast<std::uint64_t>(*added);
  }
  return inserted;
}

}  // namespace corvetail::core
