/*
 * Records fragments with their size and shard tag, and picks the rows to drop when the recorded
 * sizes exceed a budget. Plain reads use a read connection, while eviction does all its reading
 * and deleting on the writer. Eviction and the public usage query share one sum, so both judge the
 * table by the same figure. The shard listing and the eviction walk pass over rows that do not
 * convert, so one bad row does not stop either of them.
 */
#include "core/store/lethe_fragments.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::core {
namespace {

constexpr std::string_view kDeleteOne = "DELETE FROM lethe_fragments WHERE cid = ?1";
// SUM over no rows is NULL, which COALESCE turns into 0, so an empty table still reads as a valid
// usage.
constexpr std::string_view kUsage = "SELECT COUNT(*), COALESCE(SUM(size), 0) FROM lethe_fragments";

/// Every row that `read` converts; the rows it cannot convert are skipped, not fatal.
template <class T, class Read>
Result<std::vector<T>> rows_that_convert(Connection& connection, std::string_view sql, Read read) {
  auto statement = connection.prepare(sql);
  if (!statement) return tl::unexpected(statement.error());
  std::vector<T> rows;
  for (;;) {
    auto has_row = statement->step();
    if (!has_row) return tl::unexpected(has_row.error());
    if (!*has_row) return rows;
    // Only a failed conversion is passed over; a failing step above still ends the call with its
    // error, and the rows gathered so far are dropped.
    if (auto row = read(static_cast<const Statement&>(*statement))) rows.push_back(std::move(*row));
  }
}

Result<LetheUsage> read_usage(Connection& connection) {
  auto usage = query_optional(connection, kUsage, [](const Statement& row) -> Result<LetheUsage> {
    LetheUsage out;
    return RequiredColumns(row).integer(0, out.count).integer(1, out.total_size).finish(out);
  });
  if (!usage) return tl::unexpected(usage.error());
  return usage->value_or(LetheUsage{});
}

struct SizedCid {
  std::string cid;
  std::int64_t size = 0;
};

}  // namespace

// ?4 fills both times and the hit count starts at 0, so a fresh row sorts by its store time among
// the rows never hit. Storing an id again resets all three, which moves it to the back of the
// eviction order.
Result<void> insert_lethe_fragment(SqliteStore& store, std::string_view cid, std::string_view mime_type,
                                   std::int64_t size, std::string_view shard_prefix, std::uint8_t shard_bits) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer,
                          "INSERT OR REPLACE INTO lethe_fragments (cid, mime_type, size, stored_at, last_served_at, "
                          "hit_count, shard_prefix, shard_bits) VALUES (?1, ?2, ?3, ?4, ?4, 0, ?5, ?6)",
                          cid, mime_type, size, store_now_seconds(), shard_prefix,
                          static_cast<std::int64_t>(shard_bits));
  if (!done) return tl::unexpected(done.error());
  return {};
}

bool has_lethe_fragment(SqliteStore& store, std::string_view cid) {
  auto reader = store.acquire_read_connection();
  auto found = query_optional(
      *reader, "SELECT 1 FROM lethe_fragments WHERE cid = ?1", [](const Statement& row) { return row.column_int(0); },
      cid);
  return found && found->has_value();
}

// Deleting an id that has no row succeeds, since the count is not looked at.
Result<void> delete_lethe_fragment(SqliteStore& store, std::string_view cid) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, kDeleteOne, cid);
  if (!done) return tl::unexpected(done.error());
  return {};
}

// Ids without a row add 0 to the result, and so does the second mention of an id listed twice.
Result<std::int64_t> remove_lethe_fragments(SqliteStore& store, const std::vector<std::string>& cids) {
  if (cids.empty()) return 0;
  auto writer = store.lock_writer();
  std::int64_t removed = 0;
  for (const auto& cid : cids) {
    auto done = execute_sql(*writer, kDeleteOne, cid);
    if (!done) return tl::unexpected(done.error());
    removed += *done;
  }
  return removed;
}

Result<LetheUsage> get_lethe_usage(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return read_usage(*reader);
}

Result<std::vector<FragmentShardRow>> list_lethe_fragment_shards(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  return rows_that_convert<FragmentShardRow>(
      *reader, "SELECT cid, shard_prefix, shard_bits FROM lethe_fragments",
      [](const Statement& row) -> Result<FragmentShardRow> {
        FragmentShardRow out;
        return RequiredColumns(row).text(0, out.cid).text(1, out.shard_prefix).integer(2, out.shard_bits).finish(out);
      });
}

// `limit` is unsigned and widened before binding, so it cannot reach SQLite as a negative LIMIT,
// which would mean no limit. A `limit` of 0 returns no rows.
Result<std::vector<ShardPageRow>> list_shard_fragments_since(SqliteStore& store, std::string_view shard_prefix,
                                                             std::uint8_t shard_bits, std::int64_t since,
                                                             std::uint32_t limit) {
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader,
      "SELECT cid, stored_at FROM lethe_fragments WHERE shard_prefix = ?1 AND shard_bits = ?2 AND stored_at >= ?3 "
      "ORDER BY stored_at ASC LIMIT ?4",
      [](const Statement& row) -> Result<ShardPageRow> {
        ShardPageRow out;
        return RequiredColumns(row).text(0, out.cid).integer(1, out.stored_at).finish(out);
      },
      shard_prefix, static_cast<std::int64_t>(shard_bits), since, static_cast<std::int64_t>(limit));
}

Result<std::vector<std::string>> evict_lethe_fragments(SqliteStore& store, std::uint64_t budget) {
  // One hold of the writer lock from the first read to the last delete, so no insert of the
  // ingest falls between the sum and the walk.
  auto writer = store.lock_writer();
  auto usage = read_usage(*writer);
  if (!usage) return tl::unexpected(usage.error());
  // A negative sum counts as 0; cast directly to unsigned, it would become a huge total and make
  // the walk evict far too much.
  const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(usage->total_size, 0));
  std::vector<std::string> evicted;
  if (total <= budget) return evicted;
  std::uint64_t excess = total - budget;

  // In SQLite `hit_count = 0` evaluates to 1 or 0, so DESC puts the rows never hit first. Within
  // each half the longest unserved go first, then the oldest stored.
  auto order = rows_that_convert<SizedCid>(
      *writer,
      "SELECT cid, size FROM lethe_fragments ORDER BY (hit_count = 0) DESC, last_served_at ASC, stored_at ASC",
      [](const Statement& row) -> Result<SizedCid> {
        SizedCid out;
        return RequiredColumns(row).text(0, out.cid).integer(1, out.size).finish(out);
      });
  if (!order) return tl::unexpected(order.error());
  // Rows are deleted whole until the excess is covered, so the walk may free more than needed.
  // With a total of 100, a budget of 70 and sizes 20, 25 and 40 in this order, the excess goes
  // from 30 to 10 to 0; the first two rows go and the third stays.
  for (const auto& row : *order) {
    if (excess == 0) break;
    auto done = execute_sql(*writer, kDeleteOne, row.cid);
    if (!done) return tl::unexpected(done.error());
    evicted.push_back(row.cid);
    // A row with a negative size counts as 0: it is still deleted and reported, but brings the
    // walk no closer to its end.
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(row.size, 0));
    // The comparison stops the unsigned subtraction from wrapping when the row is larger than what
    // is left to free.
    excess = size >= excess ? 0 : excess - size;
  }
  return evicted;
}

}  // namespace corvetail::core
