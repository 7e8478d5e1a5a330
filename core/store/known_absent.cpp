/*
 * Keeps one row per group and message id, in which the code for a local deletion outranks every
 * refusal. That precedence lives in the SQL of a single upsert, and recording refusals then trims
 * the group in the same transaction. Lookups over id lists share a helper that splits them into
 * chunks. Listing and purging use the same time bound with opposite comparisons, so for one `now`
 * a refusal is either listed or due for purging. The functions that take a Connection acquire no
 * lock themselves and can therefore join a caller's transaction.
 */
#include "core/store/known_absent.hpp"

#include <algorithm>
#include <limits>

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// Keeps every statement far below SQLite's parameter limit.
constexpr std::size_t kIdsPerStatement = 500;

// Signed overflow is undefined, so the test adds to the lowest value instead of subtracting from
// `now`; a `now` too close to that value gives the lowest value itself. A `now` of 1,000,000 gives
// 395,200.
std::int64_t lifetime_bound(std::int64_t now) {
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  return now < lowest + kKnownAbsentLifetime ? lowest : now - kKnownAbsentLifetime;
}

// std::unique drops only equal neighbours, so the sort has to come first. Without duplicates, no
// id is looked up again in a later chunk.
std::vector<std::string> sorted_unique(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// "?first, ?first+1, …)" closing an IN list of `count` ids.
std::string numbered_list(int first, std::size_t count) {
  // For `first` 3 and `count` 2 this builds "?3, ?4)". The opening parenthesis must already end
  // the statement head.
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) list += ", ";
    list += "?" + std::to_string(first + static_cast<int>(i));
  }
  return list + ")";
}

// Runs `head` followed by the placeholders of one chunk of the sorted ids, chunk by chunk, on
// one read connection held throughout. The parameters before the ids are `lead` (?1, ?2, …);
// `row` reads each row. The first failing chunk fails the call.
template <class Row, class... Lead>
Result<void> for_each_chunk(SqliteStore& store, std::string_view head, const std::vector<std::string>& ids, Row row,
                            const Lead&... lead) {
  // SQLite numbers parameters from 1, so two lead values put the first id at ?3. The head must use
  // exactly the numbers below that for its own conditions.
  constexpr int first_id = static_cast<int>(sizeof...(Lead)) + 1;
  const auto sorted = sorted_unique(ids);
  auto reader = store.acquire_read_connection();
  // 1,200 distinct ids run as chunks of 500, 500 and 200. An empty list runs no statement and
  // succeeds.
  for (std::size_t begin = 0; begin < sorted.size(); begin += kIdsPerStatement) {
    const auto count = std::min(kIdsPerStatement, sorted.size() - begin);
    // Chunk sizes vary: these statements stay out of the connection's cache.
    auto statement = reader->prepare_uncached(std::string(head) + numbered_list(first_id, count));
    if (!statement) return tl::unexpected(statement.error());
    // Each chunk has a statement of its own, so the lead values are bound again every time.
    if (auto bound = statement->bind_all(lead...); !bound) return bound;
    for (std::size_t i = 0; i < count; ++i) {
      if (auto bound = statement->bind(first_id + static_cast<int>(i), sorted[begin + i]); !bound) return bound;
    }
    for (;;) {
      auto has_row = statement->step();
      if (!has_row) return tl::unexpected(has_row.error());
      if (!*has_row) break;
      if (auto done = row(*statement); !done) return done;
    }
  }
  return {};
}

}  // namespace

Result<StampedId> read_stamped_id(const Statement& row) {
  auto stamp = row.column_int(0);
  if (!stamp) return tl::unexpected(stamp.error());
  auto id = row.column_text(1);
  if (!id) return tl::unexpected(id.error());
  return StampedId{*stamp, std::move(*id)};
}

// The closing WHERE makes a refusal that meets a deletion a no-op. Say a refusal has stamp 50 and
// `at` 100: a deletion with stamp 0 at 200 keeps stamp 50 and sets `at` to 200, because the old
// row was not yet a deletion. A second deletion with stamp 60 at 300 sets the stamp to 60 and
// leaves `at` at 200. Between two refusals the later write replaces code, stamp and `at`, even
// with stamp 0. The right-hand sides all read the row as it was before the update, so the order of
// the assignments does not matter.
const char* const kKnownAbsentUpsert =
    "INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(group_id, id) DO UPDATE SET reason = excluded.reason, "
    "stamp = CASE WHEN excluded.reason = ?6 AND excluded.stamp = 0 THEN hist_known_absent.stamp "
    "ELSE excluded.stamp END, "
    "at = CASE WHEN hist_known_absent.reason = ?6 THEN hist_known_absent.at ELSE excluded.at END "
    "WHERE hist_known_absent.reason != ?6 OR excluded.reason = ?6";

Result<void> record_known_absent(SqliteStore& store, std::string_view group_id, const std::vector<StampedId>& items,
                                 std::int64_t reason, std::int64_t at) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Deferred, [&](Connection& connection) -> Result<void> {
    for (const auto& item : items) {
      auto done = execute_sql(connection, kKnownAbsentUpsert, group_id, item.id, item.stamp, reason, at,
                              kAbsentDeletedHere);
      if (!done) return tl::unexpected(done.error());
    }
    // Deletions can only turn refusals into deletions, never add refusals, so the cap needs no
    // check after them.
    if (reason == kAbsentDeletedHere) return {};
    // One count per call, not per row; deletions are neither counted nor pushed out.
    auto count = query_int(connection, "SELECT COUNT(*) FROM hist_known_absent WHERE group_id = ?1 AND reason != ?2",
                           group_id, kAbsentDeletedHere);
    if (!count) return tl::unexpected(count.error());
    // This return also keeps the LIMIT below positive. SQLite reads a negative LIMIT as none,
    // which would delete every refusal of the group. With 20,003 refusals the LIMIT is 3.
    if (*count <= kKnownAbsentCap) return {};
    auto trimmed = execute_sql(connection,
                               "DELETE FROM hist_known_absent WHERE group_id = ?1 AND id IN (SELECT id FROM "
                               "hist_known_absent WHERE group_id = ?1 AND reason != ?2 ORDER BY at, stamp, id LIMIT ?3)",
                               group_id, kAbsentDeletedHere, *count - kKnownAbsentCap);
    if (!trimmed) return tl::unexpected(trimmed.error());
    return {};
  });
}

// The two lookups are independent, so both flags can be true at once. Test `exists` rather than
// the timestamp, since a stored message may itself carry time 0.
Result<AbsenceCheck> check_known_absent(Connection& connection, std::string_view group_id, std::string_view id) {
  auto read_int = [](const Statement& row) { return row.column_int(0); };
  auto deleted = query_optional(connection,
                                "SELECT 1 FROM hist_known_absent WHERE group_id = ?1 AND id = ?2 AND reason = ?3",
                                read_int, group_id, id, kAbsentDeletedHere);
  if (!deleted) return tl::unexpected(deleted.error());
  auto stored = query_optional(connection, "SELECT timestamp FROM messages WHERE group_id = ?1 AND id = ?2", read_int,
                               group_id, id);
  if (!stored) return tl::unexpected(stored.error());
  return AbsenceCheck{deleted->has_value(), stored->has_value(), stored->value_or(0)};
}

Result<std::set<std::string>> find_deleted_ids(SqliteStore& store, std::string_view group_id,
                                               const std::vector<std::string>& ids) {
  std::set<std::string> deleted;
  // Group and code fill ?1 and ?2, so the ids start at ?3.
  auto done = for_each_chunk(
      store, "SELECT id FROM hist_known_absent WHERE group_id = ?1 AND reason = ?2 AND id IN (", ids,
      [&](const Statement& row) -> Result<void> {
        auto id = row.column_text(0);
        if (!id) return tl::unexpected(id.error());
        deleted.insert(std::move(*id));
        return {};
      },
      group_id, kAbsentDeletedHere);
  if (!done) return tl::unexpected(done.error());
  return deleted;
}

Result<std::map<std::string, std::int64_t>> get_message_stamps(SqliteStore& store, std::string_view group_id,
                                                               const std::vector<std::string>& ids) {
  std::map<std::string, std::int64_t> stamps;
  // Only the group comes before the ids here, so they start at ?2. An id that is not stored gets
  // no entry, which keeps it distinct from a stored time of 0.
  auto done = for_each_chunk(
      store, "SELECT id, timestamp FROM messages WHERE group_id = ?1 AND id IN (", ids,
      [&](const Statement& row) -> Result<void> {
        auto id = row.column_text(0);
        if (!id) return tl::unexpected(id.error());
        auto stamp = row.column_int(1);
        if (!stamp) return tl::unexpected(stamp.error());
        stamps.insert_or_assign(std::move(*id), *stamp);
        return {};
      },
      group_id);
  if (!done) return tl::unexpected(done.error());
  return stamps;
}

// The bound is exclusive here and inclusive in the purge: with `now` 1,000,000, a refusal noted at
// 395,200 is no longer listed and the purge deletes it.
Result<std::vector<StampedId>> list_recent_known_absent(SqliteStore& store, std::string_view group_id,
                                                        std::int64_t now) {
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader,
      "SELECT stamp, id FROM hist_known_absent WHERE group_id = ?1 AND reason != ?2 AND at > ?3 ORDER BY stamp, id",
      read_stamped_id, group_id, kAbsentDeletedHere, lifetime_bound(now));
}

// "reason != 4" is written as the expiring index's own predicate, so that index serves the delete.
Result<std::int64_t> purge_expired_known_absent(SqliteStore& store, std::int64_t now) {
  // The 4 is written out in the SQL text, so changing kAbsentDeletedHere does not change this
  // statement; the two must stay equal.
  auto writer = store.lock_writer();
  return execute_sql(*writer, "DELETE FROM hist_known_absent WHERE reason != 4 AND at <= ?1", lifetime_bound(now));
}

// Unlike the cap and the purge, this removes the group's deletion marks along with its refusals.
Result<std::int64_t> delete_group_known_absent(Connection& connection, std::string_view group_id) {
  return execute_sql(connection, "DELETE FROM hist_known_absent WHERE group_id = ?1", group_id);
}

}  // namespace corvetail::core
