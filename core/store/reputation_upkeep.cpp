/*
 * Refreshes stored scores and clears old moderation rows, each function taking the writer lock or
 * a read connection for itself. A group's peers are listed first, their scores are stored next,
 * and the global average comes after that, since it reads the stored scores and not their inputs.
 * Likewise orphan tombstones are best purged after old reports, whose removal is what frees them.
 */
#include "core/store/reputation_upkeep.hpp"

#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::core {

Result<std::vector<std::string>> list_reputation_peers(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader, "SELECT DISTINCT peer_id FROM reputation WHERE group_id = ?1",
      [](const Statement& r) -> Result<std::string> { return r.column_text(0); }, group_id);
}

Result<void> update_reputation_score(SqliteStore& store, std::string_view group_id, std::string_view peer,
                                     double score) {
  const std::int64_t now = store_now_seconds();
  auto writer = store.lock_writer();
  // Matching no row is still a success: nothing is created for a peer without a row in the group.
  auto done = execute_sql(*writer, "UPDATE reputation SET score = ?3, last_active = ?4 WHERE group_id = ?1 AND peer_id = ?2",
                          group_id, peer, score, now);
  if (!done) return tl::unexpected(done.error());
  return {};
}

// The read and the write share one holding of the writer lock, so the stored average and count
// agree with the rows at that moment.
Result<double> update_global_reputation(SqliteStore& store, std::string_view peer) {
  const std::int64_t now = store_now_seconds();
  auto writer = store.lock_writer();
  struct Summary {
    double average = 0.05;
    std::int64_t groups = 0;
  };
  // Scores of 0.2 and 0.6 give an average of 0.4 over 2 groups. With no rows AVG is NULL, so the
  // result is 0.05 over 0 groups, and that is stored too.
  auto summary = query_optional(
      *writer, "SELECT COALESCE(AVG(score), 0.05), COUNT(*) FROM reputation WHERE peer_id = ?1",
      [](const Statement& r) -> Result<Summary> {
        auto average = r.column_double(0);
        auto groups = r.column_int(1);
        if (!average) return tl::unexpected(average.error());
        if (!groups) return tl::unexpected(groups.error());
        return Summary{*average, *groups};
      },
      peer);
  if (!summary) return tl::unexpected(summary.error());
  const Summary found = summary->value_or(Summary{});
  auto written = execute_sql(*writer,
                             "INSERT OR REPLACE INTO global_reputation (peer_id, global_score, groups_active, "
                             "last_updated) VALUES (?1, ?2, ?3, ?4)",
                             peer, found.average, found.groups, now);
  if (!written) return tl::unexpected(written.error());
  return found.average;
}

Result<std::int64_t> purge_likes_before(SqliteStore& store, std::int64_t before) {
  auto writer = store.lock_writer();
  // The comparison is strict, so a like dated exactly `before` stays.
  return execute_sql(*writer, "DELETE FROM likes WHERE timestamp < ?1", before);
}

Result<std::int64_t> purge_reports_before(SqliteStore& store, std::int64_t before) {
  auto writer = store.lock_writer();
  return execute_sql(*writer, "DELETE FROM reports WHERE timestamp < ?1", before);
}

Result<std::int64_t> purge_orphan_tombstones(SqliteStore& store) {
  auto writer = store.lock_writer();
  // Both group and message must match: a report on the same message id in another group does not
  // keep the tombstone.
  return execute_sql(*writer,
                     "DELETE FROM tombstones WHERE NOT EXISTS (SELECT 1 FROM reports r WHERE r.group_id = "
                     "tombstones.group_id AND r.message_id = tombstones.message_id)");
}

}  // namespace corvetail::core
