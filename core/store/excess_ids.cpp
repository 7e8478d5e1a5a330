/*
 * Keeps the hist_excess rows and their hist_excess_pairs row in step across many short
 * transactions. Recording deletes, inserts and then trims, and the last trim step decides whether
 * the pair row stays, so a set is settled only when that loop ends. Listing reads on a read
 * connection and then stamps the use through the writer. Pruning lists stale pairs first and works
 * through them batch by batch; the stored used_at is the state it shares with the other two, and a
 * newer stamp stops the deletion.
 */
#include "core/store/excess_ids.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "core/store/statement_helpers.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {
namespace {

// Bounds inserts, removals, trims and prune deletes alike; the prune loop also reads a full batch
// as a sign that more rows may remain.
constexpr std::size_t kRowsPerBatch = 500;

// MAX keeps the stamp from going back: with 200 stored, a touch at 150 leaves 200, while one at
// 250 raises it.
constexpr const char* kTouchPair =
    "INSERT INTO hist_excess_pairs (group_id, device, used_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(group_id, device) DO UPDATE SET used_at = MAX(used_at, excluded.used_at)";

// Runs `body` on the writer connection in one immediate transaction, the lock held only for it.
template <class Body>
Result<void> batch(SqliteStore& store, Body&& body) {
  // The guard lives until this function returns, so the lock outlasts the transaction and is
  // released before the next batch asks for it.
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, std::forward<Body>(body));
}

// One statement per row of `rows`, in batches; `finish` ends each batch (after its rows).
template <class Finish>
Result<void> in_batches(SqliteStore& store, const std::vector<StampedId>& rows, std::string_view sql,
                        std::string_view group_id, std::string_view device, Finish finish) {
  // 1200 rows give batches starting at 0, 500 and 1000, the last holding 200. An empty list runs
  // no batch, so `finish` is not called at all.
  for (std::size_t begin = 0; begin < rows.size(); begin += kRowsPerBatch) {
    const std::span<const StampedId> part(rows.data() + begin, std::min(kRowsPerBatch, rows.size() - begin));
    auto done = batch(store, [&](Connection& connection) -> Result<void> {
      for (const auto& row : part) {
        auto ran = execute_sql(connection, sql, group_id, device, row.stamp, row.id);
        if (!ran) return tl::unexpected(ran.error());
      }
      // Runs inside the same transaction as the rows, so an insert batch and its pair row commit
      // or roll back together.
      return finish(connection);
    });
    if (!done) return done;
  }
  return {};
}

Result<void> touch_pair(Connection& connection, std::string_view group_id, std::string_view device,
                        std::int64_t used_at) {
  auto done = execute_sql(connection, kTouchPair, group_id, device, used_at);
  if (!done) return tl::unexpected(done.error());
  return {};
}

// One trim step: true when the set is settled (at most the cap, its pair row settled too).
Result<bool> trim_step(Connection& connection, std::string_view group_id, std::string_view device,
                       std::int64_t used_at) {
  auto count = query_int(connection, "SELECT COUNT(*) FROM hist_excess WHERE group_id = ?1 AND device = ?2",
                         group_id, device);
  if (!count) return tl::unexpected(count.error());
  if (*count > kExcessCapPerDevice) {
    // With 20,700 rows the first step deletes 500 and the second 200, both returning false; a
    // third counts 20,000 and settles the set.
    const auto surplus = std::min<std::int64_t>(*count - kExcessCapPerDevice, kRowsPerBatch);
    auto trimmed = execute_sql(connection,
                               "DELETE FROM hist_excess WHERE group_id = ?1 AND device = ?2 AND (stamp, id) IN "
                               "(SELECT stamp, id FROM hist_excess WHERE group_id = ?1 AND device = ?2 "
                               "ORDER BY stamp DESC, id DESC LIMIT ?3)",
                               group_id, device, surplus);
    if (!trimmed) return tl::unexpected(trimmed.error());
    return false;
  }
  if (*count == 0) {
    auto gone = execute_sql(connection, "DELETE FROM hist_excess_pairs WHERE group_id = ?1 AND device = ?2",
                            group_id, device);
    if (!gone) return tl::unexpected(gone.error());
    return true;
  }
  // Needed even when nothing was added: a call with only removals, or with two empty lists,
  // reaches the pair row only through here.
  if (auto touched = touch_pair(connection, group_id, device, used_at); !touched) {
    return tl::unexpected(touched.error());
  }
  return true;
}

struct Pair {
  std::string group_id;
  std::string device;
};

// The read connection is held only while the list is built, so the list can be outdated by the
// time a pair's batch runs; prune_batch allows for that.
Result<std::vector<Pair>> pairs_unused_since(SqliteStore& store, std::int64_t bound) {
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader, "SELECT group_id, device FROM hist_excess_pairs WHERE used_at <= ?1 ORDER BY used_at, group_id, device",
      [](const Statement& row) -> Result<Pair> {
        auto group_id = row.column_text(0);
        if (!group_id) return tl::unexpected(group_id.error());
        auto device = row.column_text(1);
        if (!device) return tl::unexpected(device.error());
        return Pair{std::move(*group_id), std::move(*device)};
      },
      bound);
}

// One prune batch of a pair; the rows deleted, none when the pair was used again (or is gone)
// since it was listed. The batch that deletes fewer than a full batch also drops the pair row.
Result<std::int64_t> prune_batch(Connection& connection, const Pair& pair, std::int64_t bound) {
  auto used_at = query_optional(
      connection, "SELECT used_at FROM hist_excess_pairs WHERE group_id = ?1 AND device = ?2",
      [](const Statement& row) { return row.column_int(0); }, pair.group_id, pair.device);
  if (!used_at) return tl::unexpected(used_at.error());
  // Zero is less than a full batch, so the caller's loop moves on to the next pair.
  if (!used_at->has_value() || **used_at > bound) return 0;
  auto deleted = execute_sql(connection,
                             "DELETE FROM hist_excess WHERE group_id = ?1 AND device = ?2 AND (stamp, id) IN "
                             "(SELECT stamp, id FROM hist_excess WHERE group_id = ?1 AND device = ?2 LIMIT ?3)",
                             pair.group_id, pair.device, static_cast<std::int64_t>(kRowsPerBatch));
  if (!deleted) return tl::unexpected(deleted.error());
  // A set of exactly 1000 rows takes three batches, 500, 500 and 0, and the pair row goes in the
  // third. Until then it stays, because its used_at is what the next batch checks.
  if (*deleted < static_cast<std::int64_t>(kRowsPerBatch)) {
    auto gone = execute_sql(connection, "DELETE FROM hist_excess_pairs WHERE group_id = ?1 AND device = ?2",
                            pair.group_id, pair.device);
    if (!gone) return tl::unexpected(gone.error());
  }
  return *deleted;
}

}  // namespace

Result<void> record_excess_ids(SqliteStore& store, std::string_view group_id, std::string_view device,
                               const std::vector<StampedId>& added, const std::vector<StampedId>& removed,
                               std::int64_t used_at) {
  auto nothing_more = [](Connection&) -> Result<void> { return {}; };
  // Going first means an id given in both lists with the same stamp is in the set when trimming
  // starts.
  if (auto done = in_batches(store, removed,
                             "DELETE FROM hist_excess WHERE group_id = ?1 AND device = ?2 AND stamp = ?3 AND id = ?4",
                             group_id, device, nothing_more);
      !done) {
    return done;
  }
  auto touch = [&](Connection& connection) { return touch_pair(connection, group_id, device, used_at); };
  if (auto done = in_batches(store, added,
                             "INSERT OR IGNORE INTO hist_excess (group_id, device, stamp, id) VALUES (?1, ?2, ?3, ?4)",
                             group_id, device, touch);
      !done) {
    return done;
  }
  // Each trim batch counts again after taking the lock: other writers may have run in between.
  for (bool settled = false; !settled;) {
    auto done = batch(store, [&](Connection& connection) -> Result<void> {
      auto step = trim_step(connection, group_id, device, used_at);
      if (!step) return tl::unexpected(step.error());
      settled = *step;
      return {};
    });
    if (!done) return done;
  }
  return {};
}

Result<std::vector<StampedId>> list_excess_ids(SqliteStore& store, std::string_view group_id,
                                               std::string_view device, std::int64_t now) {
  std::vector<StampedId> listed;
  {
    // The scope gives the read connection back before the writer lock is taken below.
    auto reader = store.acquire_read_connection();
    auto rows = query_list(*reader,
                           "SELECT stamp, id FROM hist_excess WHERE group_id = ?1 AND device = ?2 ORDER BY stamp, id",
                           read_stamped_id, group_id, device);
    if (!rows) return tl::unexpected(rows.error());
    listed = std::move(*rows);
  }
  // An empty set is not touched, since that would create a pair row with no ids behind it.
  if (listed.empty()) return listed;
  auto writer = store.lock_writer();
  if (auto touched = touch_pair(*writer, group_id, device, now); !touched) {
    spdlog::warn("[HIST] {}: no se pudo anotar el uso de lo que sobra frente a {} ({}); se compara igual",
                 first_chars(group_id), last_chars(device), touched.error().message);
  }
  return listed;
}

Result<std::uint64_t> prune_excess_pairs(SqliteStore& store, std::int64_t now) {
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  // Stops at the lowest value because subtracting the lifetime from a `now` near it would
  // overflow, which is undefined for signed integers.
  const auto bound = now < lowest + kExcessUnusedLifetime ? lowest : now - kExcessUnusedLifetime;
  auto pairs = pairs_unused_since(store, bound);
  if (!pairs) return tl::unexpected(pairs.error());
  std::uint64_t total = 0;
  for (const auto& pair : *pairs) {
    // Each batch re-checks the pair's use after taking the lock: it may have been used since.
    for (std::int64_t deleted = kRowsPerBatch; deleted == static_cast<std::int64_t>(kRowsPerBatch);) {
      auto done = batch(store, [&](Connection& connection) -> Result<void> {
        auto batch_deleted = prune_batch(connection, pair, bound);
        if (!batch_deleted) return tl::unexpected(batch_deleted.error());
        deleted = *batch_deleted;
        return {};
      });
      if (!done) return tl::unexpected(done.error());
      total += static_cast<std::uint64_t>(deleted);
    }
  }
  return total;
}

// Opens no transaction of its own, so the two deletes are atomic only within one the caller has
// begun.
Result<std::int64_t> delete_group_excess(Connection& connection, std::string_view group_id) {
  if (auto pairs = execute_sql(connection, "DELETE FROM hist_excess_pairs WHERE group_id = ?1", group_id); !pairs) {
    return tl::unexpected(pairs.error());
  }
  return execute_sql(connection, "DELETE FROM hist_excess WHERE group_id = ?1", group_id);
}

}  // namespace corvetail::core
