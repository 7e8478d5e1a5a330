/*
 * Keeps signed notices of members leaving a group, one row per group and account.
 * keep_member_leaves merges incoming notices, prunes the table and returns those that brought
 * news. The read functions give back times or whole notices, and forget_member_leaves drops those
 * older than a join. Accounts are stored as base58 text and turned back into peer id bytes when
 * listed. Both multi-step writers hold the writer lock and run in one immediate transaction.
 */
#include "core/store/member_leaves.hpp"

#include <set>

#include "core/messaging/member_leave.hpp"
#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

Result<std::vector<DeleteGroupSignal>> keep_member_leaves(SqliteStore& store, std::span<const DeleteGroupSignal> leaves,
                                                          std::int64_t now, LeaveShare share) {
  using Kept = std::vector<DeleteGroupSignal>;
  // The share is stored as its number and compared by size in the SQL below, so the numeric order
  // of the LeaveShare values matters.
  const auto counted = static_cast<std::int64_t>(share);
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<Kept> {
    Kept kept;
    std::set<std::string> touched;
    for (const auto& leave : leaves) {
      auto leaver = p2p::PeerId::from_bytes(leave.creator_peer_id);
      // A leaver whose bytes form no peer id is skipped without failing the rest of the batch.
      if (!leaver) continue;
      // Must run before the write, which overwrites the stored time. The old time is what later
      // tells a new leave from a mere change of share.
      auto held = query_optional(
          connection, "SELECT left_at FROM member_leaves WHERE group_id = ?1 AND account = ?2",
          [](const Statement& row) { return row.column_int(0); }, leave.group_id, leaver->to_base58());
      if (!held) return tl::unexpected(held.error());
      // Take a held row with time 100 and share 0. An offer of (100, 1) raises the share to 1,
      // (90, 1) changes nothing, and (120, 0) replaces time and signature and brings its own
      // share. A later leave thus resets the share even downwards, while an equal time can only
      // raise it.
      auto written = execute_sql(connection,
                                 "INSERT INTO member_leaves (group_id, account, left_at, signature, counted) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (group_id, account) DO UPDATE SET "
                                 "left_at = excluded.left_at, signature = excluded.signature, counted = "
                                 "CASE WHEN excluded.left_at > member_leaves.left_at THEN excluded.counted "
                                 "ELSE max(member_leaves.counted, excluded.counted) END "
                                 "WHERE excluded.left_at > member_leaves.left_at OR (excluded.left_at = "
                                 "member_leaves.left_at AND excluded.counted > member_leaves.counted)",
                                 leave.group_id, leaver->to_base58(), leave.timestamp, leave.signature, counted);
      if (!written) return tl::unexpected(written.error());
      // No row changed means the WHERE clause refused the notice as older or already held, so its
      // group needs no pruning on its account.
      if (*written == 0) continue;
      // Recorded before the next check because a row that only changed share still makes the share
      // it joined larger, and that share has to be bounded below.
      touched.insert(leave.group_id);
      // Held already at that time, it only moved to the counted share: nothing new to tell.
      if (*held && **held >= leave.timestamp) continue;
      kept.push_back(leave);
    }
    if (touched.empty()) return kept;
    // Covers every group, not only the touched ones. The comparison is strict, so a row exactly
    // kLeavePassedOnSeconds old stays.
    auto aged = execute_sql(connection, "DELETE FROM member_leaves WHERE left_at < ?1", now - kLeavePassedOnSeconds);
    if (!aged) return tl::unexpected(aged.error());
    for (const auto& group_id : touched) {
      // Bounds only the share this call wrote, so notices of one share cannot push out those of
      // another. With a limit of 2 and times 30, 20 and 10, the row at 10 goes; equal times are
      // settled by account.
      auto bounded = execute_sql(connection,
                                 "DELETE FROM member_leaves WHERE group_id = ?1 AND counted = ?3 AND account NOT IN "
                                 "(SELECT account FROM member_leaves WHERE group_id = ?1 AND counted = ?3 "
                                 "ORDER BY left_at DESC, account LIMIT ?2)",
                                 group_id, kMemberLeavesKept, counted);
      if (!bounded) return tl::unexpected(bounded.error());
    }
    return kept;
  });
}

Result<std::map<std::string, std::int64_t>> kept_leave_times(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  auto rows = query_list(
      *reader, "SELECT account, left_at FROM member_leaves WHERE group_id = ?1",
      [](const Statement& row) -> Result<std::pair<std::string, std::int64_t>> {
        std::pair<std::string, std::int64_t> out;
        return RequiredColumns(row).text(0, out.first).integer(1, out.second).finish(out);
      },
      group_id);
  if (!rows) return tl::unexpected(rows.error());
  // Rows are unique per group and account, as the upsert's conflict target requires, so building
  // the map drops none.
  return std::map<std::string, std::int64_t>(rows->begin(), rows->end());
}

Result<std::optional<std::int64_t>> kept_leave_time(SqliteStore& store, std::string_view group_id,
                                                   std::string_view account) {
  auto reader = store.acquire_read_connection();
  return query_optional(
      *reader, "SELECT left_at FROM member_leaves WHERE group_id = ?1 AND account = ?2",
      [](const Statement& row) { return row.column_int(0); }, group_id, account);
}

Result<std::vector<DeleteGroupSignal>> list_member_leaves(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  // A row whose account is no peer id cannot be checked anywhere: it is left out.
  return query_list_skipping(
      *reader,
      "SELECT account, left_at, signature FROM member_leaves WHERE group_id = ?1 "
      "ORDER BY counted DESC, left_at DESC, account",
      [group = std::string(group_id)](const Statement& row) -> std::optional<DeleteGroupSignal> {
        auto account = row.column_text(0);
        auto left_at = row.column_int(1);
        auto signature = row.column_blob(2);
        if (!account || !left_at || !signature) return std::nullopt;
        auto leaver = p2p::PeerId::from_str(*account);
        if (!leaver) return std::nullopt;
        // The group comes from the capture because the query does not select it. `counted` affects
        // only the order and is not handed back.
        return DeleteGroupSignal{group, leaver->to_bytes(), *left_at, std::move(*signature)};
      },
      group_id);
}

Result<std::size_t> forget_member_leaves(SqliteStore& store, std::string_view group_id,
                                         const std::vector<std::string>& accounts, std::int64_t joined_at) {
  if (accounts.empty()) return std::size_t{0};
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<std::size_t> {
    std::size_t forgotten = 0;
    for (const auto& account : accounts) {
      // The comparison is strict: with `joined_at` 100, a leave at 99 is deleted and one at 100
      // stays.
      auto done = execute_sql(connection,
                              "DELETE FROM member_leaves WHERE group_id = ?1 AND account = ?2 AND left_at < ?3",
                              group_id, account, joined_at);
      if (!done) return tl::unexpected(done.error());
      // Adds up deleted rows, not accounts: an account listed twice counts once, since its second
      // delete finds nothing.
      forgotten += static_cast<std::size_t>(*done);
    }
    return forgotten;
  });
}

}  // namespace corvetail::core
