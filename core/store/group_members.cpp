#include "core/store/group_members.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// The row that makes room in a full group: an untied one before a tied one, each seen longest
// ago first (ties in text order, so the choice is stable).
constexpr std::string_view kMakeRoom =
    "DELETE FROM group_members WHERE group_id = ?1 AND account = (SELECT account FROM group_members "
    "WHERE group_id = ?1 ORDER BY tied, seen_at, account LIMIT 1)";

Result<std::vector<std::string>> accounts_of(Connection& connection, std::string_view group_id) {
  return query_list(
      connection, "SELECT account FROM group_members WHERE group_id = ?1 ORDER BY account",
      [](const Statement& row) { return row.column_text(0); }, group_id);
}

}  // namespace

Result<RecordedMembers> record_group_members(SqliteStore& store, std::string_view group_id,
                                             const std::vector<MemberSighting>& sightings, std::int64_t seen_at) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<RecordedMembers> {
    auto aged = execute_sql(connection, "DELETE FROM group_members WHERE group_id = ?1 AND tied = 0 AND seen_at < ?2",
                            group_id, seen_at - kUntiedMemberSeconds);
    if (!aged) return tl::unexpected(aged.error());
    auto held = query_int(connection, "SELECT COUNT(*) FROM group_members WHERE group_id = ?1", group_id);
    if (!held) return tl::unexpected(held.error());
    RecordedMembers recorded;
    for (const auto& sighting : sightings) {
      auto seen = execute_sql(connection,
                              "UPDATE group_members SET seen_at = max(seen_at, ?3), tied = max(tied, ?4) "
                              "WHERE group_id = ?1 AND account = ?2",
                              group_id, sighting.account, seen_at, sighting.tied);
      if (!seen) return tl::unexpected(seen.error());
      if (*seen > 0) continue;
      // Room is made before the newcomer comes in, so a newcomer never goes at once.
      for (; *held >= kGroupMembersKept; --*held) {
        if (auto made = execute_sql(connection, kMakeRoom, group_id); !made) return tl::unexpected(made.error());
      }
      auto added = execute_sql(connection,
                               "INSERT INTO group_members (group_id, account, seen_at, tied) VALUES (?1, ?2, ?3, ?4)",
                               group_id, sighting.account, seen_at, sighting.tied);
      if (!added) return tl::unexpected(added.error());
      ++*held;
      ++recorded.added;
    }
    auto accounts = accounts_of(connection, group_id);
    if (!accounts) return tl::unexpected(accounts.error());
    recorded.accounts = std::move(*accounts);
    return recorded;
  });
}

Result<std::size_t> forget_group_members(SqliteStore& store, std::string_view group_id,
                                         const std::vector<std::string>& ids) {
  if (ids.empty()) return std::size_t{0};
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<std::size_t> {
    std::size_t forgotten = 0;
    for (const auto& id : ids) {
      auto done = execute_sql(connection, "DELETE FROM group_members WHERE group_id = ?1 AND account = ?2", group_id, id);
      if (!done) return tl::unexpected(done.error());
      forgotten += static_cast<std::size_t>(*done);
    }
    return forgotten;
  });
}

Result<std::vector<std::string>> group_members(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  return accounts_of(*reader, group_id);
}

Result<std::set<Bytes>> group_authors_among(SqliteStore& store, std::string_view group_id,
                                            const std::set<Bytes>& peers) {
  if (peers.empty()) return std::set<Bytes>{};
  auto reader = store.acquire_read_connection();
  auto authors = query_list(
      *reader, "SELECT DISTINCT sender_peer_id FROM messages WHERE group_id = ?1 AND length(seal) > 0",
      [](const Statement& row) { return row.column_blob(0); }, group_id);
  if (!authors) return tl::unexpected(authors.error());
  std::set<Bytes> among;
  for (auto& author : *authors) {
    if (peers.contains(author)) among.insert(std::move(author));
  }
  return among;
}

}  // namespace corvetail::core
