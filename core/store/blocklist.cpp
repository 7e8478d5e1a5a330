/*
 * Maintains a list of blocked hashes per source, answers lookups against it and records refusals.
 * Updates to the list run as one transaction under the writer lock, so a source is swapped or
 * dropped as a unit. Lookups and counts use read connections and reduce their result to a plain
 * value, while the full listing passes errors on. Refusals go to a separate table that the list
 * updates do not touch.
 */
#include "core/store/blocklist.hpp"

#include <algorithm>

#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::core {

// Only rows typed sha256 are compared, so a perceptual hash with the same text does not match. One
// row settles the answer, however many sources list the hash.
bool is_hash_blocked(SqliteStore& store, std::string_view hash) {
  auto reader = store.acquire_read_connection();
  auto found = query_optional(
      *reader, "SELECT 1 FROM blocked_hashes WHERE hash = ?1 AND hash_type = 'sha256' LIMIT 1",
      [](const Statement& row) { return row.column_int(0); }, hash);
  // The first test covers a failed query, the second a query that found no row.
  return found && found->has_value();
}

// Entries written by one replacement share a timestamp, so the query fixes no order among them. A
// column that cannot be read makes its row an error instead of an entry with an empty field.
Result<std::vector<BlocklistEntry>> list_blocked_hashes(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, "SELECT hash, hash_type, category FROM blocked_hashes ORDER BY added_at",
                    [](const Statement& row) -> Result<BlocklistEntry> {
                      auto hash = row.column_text(0);
                      auto type = row.column_text(1);
                      auto category = row.column_text(2);
                      if (!hash) return tl::unexpected(hash.error());
                      if (!type) return tl::unexpected(type.error());
                      if (!category) return tl::unexpected(category.error());
                      return BlocklistEntry{std::move(*hash), std::move(*type), std::move(*category)};
                    });
}

std::int64_t count_blocked_hashes(SqliteStore& store, std::string_view hash_type) {
  auto reader = store.acquire_read_connection();
  // DISTINCT is needed because each source has its own row: a hash listed by two sources is two
  // rows but counts as 1.
  auto count = query_int(*reader, "SELECT COUNT(DISTINCT hash) FROM blocked_hashes WHERE hash_type = ?1", hash_type);
  return count ? *count : 0;
}

// If the source held a and b and the new list is b and c, it ends with b and c and the result is
// 2. An empty list clears the source and returns 0.
Result<std::uint64_t> replace_source_blocklist(SqliteStore& store, std::string_view source,
                                               const std::vector<BlocklistEntry>& entries) {
  auto writer = store.lock_writer();
  const std::int64_t now = store_now_seconds();
  // Immediate takes SQLite's write lock at the start of the transaction, not at its first write.
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<std::uint64_t> {
    if (auto cleared = execute_sql(connection, "DELETE FROM blocked_hashes WHERE source = ?1", source); !cleared) {
      return tl::unexpected(cleared.error());
    }
    std::uint64_t written = 0;
    for (const auto& entry : entries) {
      auto done = execute_sql(connection,
                              "INSERT OR REPLACE INTO blocked_hashes (hash, hash_type, category, source, added_at) "
                              "VALUES (?1, ?2, ?3, ?4, ?5)",
                              entry.hash, entry.type, entry.category, source, now);
      if (!done) return tl::unexpected(done.error());
      // Counts statements, not resulting rows: a list naming the same hash and type twice returns
      // 2 but leaves one row.
      ++written;
    }
    return written;
  });
}

// An empty `kept` removes every source. With sources a, b, c holding 3, 5 and 2 entries and only b
// kept, the result is 5.
Result<std::uint64_t> drop_other_blocklist_sources(SqliteStore& store, const std::vector<std::string>& kept) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<std::uint64_t> {
    // The sources are read in the same transaction as the deletions, so no other writer can add
    // one in between. Names are compared with `kept` exactly.
    auto sources = query_list(connection, "SELECT DISTINCT source FROM blocked_hashes",
                              [](const Statement& row) { return row.column_text(0); });
    if (!sources) return tl::unexpected(sources.error());
    std::uint64_t dropped = 0;
    for (const auto& source : *sources) {
      if (std::find(kept.begin(), kept.end(), source) != kept.end()) continue;
      auto done = execute_sql(connection, "DELETE FROM blocked_hashes WHERE source = ?1", source);
      if (!done) return tl::unexpected(done.error());
      dropped += static_cast<std::uint64_t>(*done);
    }
    return dropped;
  });
}

// The row carries its own copy of the hash, type and category instead of pointing to a list entry,
// so recording does not depend on that entry still being listed.
Result<void> insert_blocked_event(SqliteStore& store, std::string_view cid, std::string_view hash_matched,
                                  std::string_view hash_type, std::string_view category,
                                  std::string_view source_context) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer,
                          "INSERT INTO blocked_events (cid, hash_matched, hash_type, category, source_context, "
                          "blocked_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                          cid, hash_matched, hash_type, category, source_context, store_now_seconds());
  if (!done) return tl::unexpected(done.error());
  return {};
}

// Counts rows, not distinct content: a cid recorded twice adds 2.
std::int64_t count_blocked_events(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  auto count = query_int(*reader, "SELECT COUNT(*) FROM blocked_events");
  return count ? *count : 0;
}

}  // namespace corvetail::core
