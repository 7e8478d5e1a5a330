#include "core/store/group_deletions.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<bool> keep_group_deletion(SqliteStore& store, const DeleteGroupSignal& deletion, std::int64_t now) {
  if (encode_delete_group_signal(deletion).size() > kGroupDeletionBytes) return false;
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<bool> {
    // The first kept stays, with its time: passing a deletion back and forth never renews it.
    auto written = execute_sql(connection,
                               "INSERT INTO group_deletions (group_id, creator, signed_at, signature, kept_at) "
                               "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (group_id) DO NOTHING",
                               deletion.group_id, deletion.creator_peer_id, deletion.timestamp, deletion.signature,
                               now);
    if (!written) return tl::unexpected(written.error());
    auto aged = execute_sql(connection, "DELETE FROM group_deletions WHERE kept_at < ?1",
                            now - kGroupDeletionKeptSeconds);
    if (!aged) return tl::unexpected(aged.error());
    auto bounded = execute_sql(connection,
                               "DELETE FROM group_deletions WHERE group_id NOT IN (SELECT group_id FROM "
                               "group_deletions ORDER BY kept_at DESC, group_id LIMIT ?1)",
                               kGroupDeletionsKept);
    if (!bounded) return tl::unexpected(bounded.error());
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
        return RequiredColumns(row)
            .text(0, deletion.group_id)
            .blob(1, deletion.creator_peer_id)
            .integer(2, deletion.timestamp)
            .blob(3, deletion.signature)
            .finish(deletion);
      },
      group_id, now - kGroupDeletionKeptSeconds);
}

Result<bool> group_deletion_kept(Connection& connection, std::string_view group_id) {
  auto kept = query_int(connection, "SELECT EXISTS (SELECT 1 FROM group_deletions WHERE group_id = ?1)", group_id);
  if (!kept) return tl::unexpected(kept.error());
  return *kept != 0;
}

Result<bool> group_deletion_kept(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  return group_deletion_kept(*reader, group_id);
}

}  // namespace corvetail::core
