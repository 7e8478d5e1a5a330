/*
 * Keeps two tables that are written separately: group_keys, with a single row per group, and
 * key_events, with a row per wrap. Storing a wrap here does not touch the group's current key, so
 * a caller that wants both makes two calls, and a reader may see the state between them. Reads
 * borrow a read connection and writes hold the writer lock, each for one statement. Errors come
 * back to the caller unchanged.
 */
#include "core/store/group_keys.hpp"

#include <algorithm>

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::core {
namespace {

// The indexes follow the SELECT list in list_key_events, where timestamp sits at 3, before
// recipient. The column list of insert_key_event has another order, so a change to the SELECT must
// be made here as well.
Result<KeyEventRow> read_key_event_row(const Statement& row) {
  KeyEventRow event;
  return RequiredColumns(row)
      .text(0, event.group_id)
      .integer(1, event.key_version)
      .blob(2, event.created_by)
      .integer(3, event.timestamp)
      .blob(4, event.recipient)
      .blob(5, event.eph_pub)
      .blob(6, event.nonce)
      .blob(7, event.sealed)
      .blob(8, event.signature)
      .finish(std::move(event));
}

// The values bind in argument order, the first to ?1. The connection is a local, so it is given
// back before the caller looks at the count.
template <class... Args>
Result<std::int64_t> read_key_count(SqliteStore& store, std::string_view sql, const Args&... args) {
  auto reader = store.acquire_read_connection();
  return query_int(*reader, sql, args...);
}

}  // namespace

Result<std::optional<GroupKey>> get_group_key(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  return query_optional(
      *reader, "SELECT key_hex, key_version FROM group_keys WHERE group_id = ?1",
      [](const Statement& row) {
        GroupKey key;
        return RequiredColumns(row).text(0, key.key_hex).integer(1, key.key_version).finish(std::move(key));
      },
      group_id);
}

Result<void> upsert_group_key(SqliteStore& store, std::string_view group_id, std::string_view key_hex,
                              std::uint32_t key_version) {
  auto writer = store.lock_writer();
  // The incoming version is not compared with the stored one: writing version 3 over 5 leaves 3,
  // so the caller decides which key is current.
  auto done = execute_sql(*writer,
                          "INSERT INTO group_keys (group_id, key_hex, key_version, created_at) "
                          "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(group_id) DO UPDATE SET "
                          "key_hex = excluded.key_hex, key_version = excluded.key_version",
                          group_id, key_hex, key_version, store_now_seconds());
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<bool> insert_group_key_if_absent(SqliteStore& store, std::string_view group_id, std::string_view key_hex,
                                        std::uint32_t key_version) {
  auto writer = store.lock_writer();
  // The test for an existing row and the insert are one statement, so no other write can come
  // between them.
  auto inserted = execute_sql(*writer,
                              "INSERT INTO group_keys (group_id, key_hex, key_version, created_at) "
                              "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(group_id) DO NOTHING",
                              group_id, key_hex, key_version, store_now_seconds());
  if (!inserted) return tl::unexpected(inserted.error());
  // A conflict changes 0 rows and gives false; an insert changes 1 and gives true.
  return *inserted > 0;
}

Result<void> insert_key_event(SqliteStore& store, const KeyEventRow& e) {
  auto writer = store.lock_writer();
  // The count of changed rows is dropped, so the caller cannot tell a new wrap from a repeated
  // one. has_key_event answers that beforehand.
  auto done = execute_sql(*writer,
                          "INSERT OR IGNORE INTO key_events (group_id, key_version, created_by, recipient, eph_pub, "
                          "nonce, sealed, timestamp, signature) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                          e.group_id, e.key_version, e.created_by, e.recipient, e.eph_pub, e.nonce, e.sealed,
                          e.timestamp, e.signature);
  if (!done) return tl::unexpected(done.error());
  return {};
}

// Gives a yes or no, not the number its name suggests.
Result<bool> count_key_events(SqliteStore& store, std::string_view group_id) {
  auto count = read_key_count(store, "SELECT COUNT(*) FROM key_events WHERE group_id = ?1", group_id);
  if (!count) return tl::unexpected(count.error());
  return *count > 0;
}

// Asks about one wrap, not the whole event: the same version and creator stored for another
// recipient gives false.
Result<bool> has_key_event(SqliteStore& store, std::string_view group_id, std::uint32_t key_version,
                           ByteView created_by, ByteView recipient) {
  auto count = read_key_count(store,
                          "SELECT COUNT(*) FROM key_events WHERE group_id = ?1 AND key_version = ?2 "
                          "AND created_by = ?3 AND recipient = ?4",
                          group_id, key_version, created_by, recipient);
  if (!count) return tl::unexpected(count.error());
  return *count > 0;
}

Result<std::vector<KeyEventRow>> list_key_events(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader,
                    "SELECT group_id, key_version, created_by, timestamp, recipient, eph_pub, nonce, sealed, "
                    "signature FROM key_events WHERE group_id = ?1 ORDER BY timestamp ASC",
                    read_key_event_row, group_id);
}

// Counts rows, and an event has one per wrap: an event of another creator stored for three
// recipients adds 3.
Result<std::uint64_t> count_key_events_by_others(SqliteStore& store, std::string_view group_id, ByteView peer_id) {
  auto count =
      read_key_count(store, "SELECT COUNT(*) FROM key_events WHERE group_id = ?1 AND created_by <> ?2", group_id, peer_id);
  if (!count) return tl::unexpected(count.error());
  // A negative value would turn into a huge one in the unsigned type, so the floor is applied
  // before the cast.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0));
}

}  // namespace corvetail::core
