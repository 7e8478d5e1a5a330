#include "core/store/excess_ids.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <span>

#include "core/store/statement_helpers.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {
namespace {

constexpr std::size_t kRowsPerBatch = 500;

constexpr const char* kTouchPair =
    "INSERT INTO hist_excess_pairs (group_id, device, used_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(group_id, device) DO UPDATE SET used_at = MAX(used_at, excluded.used_at)";

// Runs `body` on the writer connection in one immediate transaction, the lock held only for it.
template <class Body>
Result<void> batch(SqliteStore& store, Body&& body) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, std::forward<Body>(body));
}

// One statement per row of `rows`, in batches; `finish` ends each batch (after its rows).
template <class Finish>
Result<void> in_batches(SqliteStore& store, const std::vector<StampedId>& rows, std::string_view sql,
                        std::string_view group_id, std::string_view device, Finish finish) {
  for (std::size_t begin = 0; begin < rows.size(); begin += kRowsPerBatch) {
    const std::span<const StampedId> part(rows.data() + begin, std::min(kRowsPerBatch, rows.size() - begin));
    auto done = batch(store, [&](Connection& connection) -> Result<void> {
      for (const auto& row : part) {
        auto ran = execute_sql(connection, sql, group_id, device, row.stamp, row.id);
        if (!ran) return tl::unexpected(ran.error());
      }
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
  if (auto touched = touch_pair(connection, group_id, device, used_at); !touched) {
    return tl::unexpected(touched.error());
  }
  return true;
}

}  // namespace

Result<void> record_excess_ids(SqliteStore& store, std::string_view group_id, std::string_view device,
                               const std::vector<StampedId>& added, const std::vector<StampedId>& removed,
                               std::int64_t used_at) {
  auto nothing_more = [](Connection&) -> Result<void> { return {}; };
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
    auto reader = store.acquire_read_connection();
    auto rows = query_list(*reader,
                           "SELECT stamp, id FROM hist_excess WHERE group_id = ?1 AND device = ?2 ORDER BY stamp, id",
                           read_stamped_id, group_id, device);
    if (!rows) return tl::unexpected(rows.error());
    listed = std::move(*rows);
  }
  if (listed.empty()) return listed;
  auto writer = store.lock_writer();
  if (auto touched = touch_pair(*writer, group_id, device, now); !touched) {
    spdlog::warn("[HIST] {}: no se pudo anotar el uso de lo que sobra frente a {} ({}); se compara igual",
                 first_chars(group_id), last_chars(device), touched.error().message);
  }
  return listed;
}

}  // namespace corvetail::core
