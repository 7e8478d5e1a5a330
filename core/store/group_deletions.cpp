/*
 * Each row of `group_deletions` carries a signed deletion and, where it was proven, what the
 * group's id was made from, so two of the reads rebuild different structs from the same row. Only
 * `keep_group_deletion` writes here: it inserts and then trims in the same pass, and no read
 * removes anything. An expired row can therefore sit in the table until the next deletion is kept.
 * The two reads that hand out contents filter by age themselves for that reason, while
 * `group_deletion_kept` answers for as long as the row exists.
 */
#include "core/store/group_deletions.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<bool> keep_group_deletion(SqliteStore& store, const DeleteGroupSignal& deletion, std::int64_t now,
                                 const std::optional<GroupOrigin>& origin) {
  // Checked before the lock, so an oversized deletion costs no write and triggers no trimming. The
  // caller gets the same false as for a group whose deletion is already kept.
  if (encode_delete_group_signal(deletion).size() > kGroupDeletionBytes) return false;
  // Only an origin that names the deletion's signer is the one its receivers need; the creator
  // column holds that signer already.
  const bool with_origin = origin && origin->creator_peer_id == deletion.creator_peer_id &&
                           origin_proves(*origin, deletion.group_id);
  // Zero stands for "no origin" in the row, and `kept_group_origin` filters on it. `origin` is
  // dereferenced only where `with_origin` has shown it is set.
  const std::int64_t created_at_ns = with_origin ? origin->created_at_ns : 0;
  const std::string name_at_creation = with_origin ? origin->name_at_creation : std::string();
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<bool> {
    // The first kept stays, with its time: passing a deletion back and forth never renews it.
    auto written = execute_sql(connection,
                               "INSERT INTO group_deletions (group_id, creator, signed_at, signature, kept_at, "
                               "created_at_ns, name_at_creation) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                               "ON CONFLICT (group_id) DO NOTHING",
                               deletion.group_id, deletion.creator_peer_id, deletion.timestamp, deletion.signature,
                               now, created_at_ns, name_at_creation);
    if (!written) return tl::unexpected(written.error());
    // The bound is strict, matching the `>=` of the reads: with `now` at 3,000,000 the cutoff is
    // 408,000, so a row kept at 408,000 stays and is still returned, and one kept at 407,999 goes.
    auto aged = execute_sql(connection, "DELETE FROM group_deletions WHERE kept_at < ?1",
                            now - kGroupDeletionKeptSeconds);
    if (!aged) return tl::unexpected(aged.error());
    // Only deletions of groups whose key is not here count against the bounds: a member's never
    // goes before its time, whatever number of others arrive.
    auto per_creator = execute_sql(connection,
                                   "DELETE FROM group_deletions WHERE group_id IN (SELECT group_id FROM (SELECT "
                                   "group_id, ROW_NUMBER() OVER (PARTITION BY creator ORDER BY kept_at DESC, group_id) "
                                   "AS latest FROM group_deletions WHERE group_id NOT IN (SELECT group_id FROM "
                                   "group_keys)) WHERE latest > ?1)",
                                   kKeylessDeletionsOfACreator);
    if (!per_creator) return tl::unexpected(per_creator.error());
    // Runs after the trim by creator, so one creator's surplus is gone before places are counted
    // over all; the other way round it could push out other creators' rows. SQLite takes OFFSET
    // only with a LIMIT, and -1 means no limit: of 260 keyless rows the newest 256 are skipped and
    // the last 4 deleted.
    auto in_all = execute_sql(connection,
                              "DELETE FROM group_deletions WHERE group_id IN (SELECT group_id FROM group_deletions "
                              "WHERE group_id NOT IN (SELECT group_id FROM group_keys) ORDER BY kept_at DESC, group_id "
                              "LIMIT -1 OFFSET ?1)",
                              kKeylessDeletionsKept);
    if (!in_all) return tl::unexpected(in_all.error());
    // The insert's row count alone decides this; rows removed by the trims don't enter into it.
    return *written > 0;
  });
}

Result<std::optional<DeleteGroupSignal>> kept_group_deletion(SqliteStore& store, std::string_view group_id,
                                                             std::int64_t now) {
  auto reader = store.acquire_read_connection();
  return query_optional(
      *reader,
      "SELECT group_id, creator, signed_at, signature FROM group_deletions WHERE group_id = ?1 AND kept_at >= ?2",
      [](const Statement& row) -> Result<DeleteGroupSignal> {
        DeleteGroupSignal deletion;
        // Column numbers follow the SELECT list, so the two change together.
        return RequiredColumns(row)
            .text(0, deletion.group_id)
            .blob(1, deletion.creator_peer_id)
            .integer(2, deletion.timestamp)
            .blob(3, deletion.signature)
            .finish(deletion);
      },
      group_id, now - kGroupDeletionKeptSeconds);
}

// EXISTS yields one row holding 0 or 1, so an unknown group reads as false and not as a missing
// result.
Result<bool> group_deletion_kept(Connection& connection, std::string_view group_id) {
  auto kept = query_int(connection, "SELECT EXISTS (SELECT 1 FROM group_deletions WHERE group_id = ?1)", group_id);
  if (!kept) return tl::unexpected(kept.error());
  return *kept != 0;
}

Result<bool> group_deletion_kept(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  return group_deletion_kept(*reader, group_id);
}

// None can mean no row, an expired one or one kept without an origin.
Result<std::optional<GroupOrigin>> kept_group_origin(SqliteStore& store, std::string_view group_id, std::int64_t now) {
  auto reader = store.acquire_read_connection();
  return query_optional(
      *reader,
      "SELECT name_at_creation, creator, created_at_ns FROM group_deletions WHERE group_id = ?1 AND kept_at >= ?2 "
      "AND created_at_ns != 0",
      [](const Statement& row) -> Result<GroupOrigin> {
        GroupOrigin origin;
        return RequiredColumns(row)
            .text(0, origin.name_at_creation)
            .blob(1, origin.creator_peer_id)
            .integer(2, origin.created_at_ns)
            .finish(origin);
      },
      group_id, now - kGroupDeletionKeptSeconds);
}

}  // namespace corvetail::core
