#include "core/store/group_key_proofs.hpp"

#include <algorithm>

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::core {

namespace {

// Whose proof gives way when a newcomer needs room, at `now` (the newcomer's proof): an earlier
// key's, then one not renewed within kProofRenewedSeconds, the longest ago first of either; else
// the one that came latest, so that fresh ids push out only each other, never a reader proven
// before them who keeps reading. ?1 the group, ?2 the key's version, ?3 now, ?4
// kProofRenewedSeconds.
constexpr std::string_view kGivesWay =
    "DELETE FROM group_key_proofs WHERE group_id = ?1 AND peer = (SELECT peer FROM group_key_proofs "
    "WHERE group_id = ?1 ORDER BY CASE WHEN key_version < ?2 THEN 0 WHEN proved_at < ?3 - ?4 THEN 1 ELSE 2 END, "
    "CASE WHEN key_version < ?2 OR proved_at < ?3 - ?4 THEN proved_at ELSE -arrival END, peer LIMIT 1)";

// The proofs that count: those of the key the group holds, and those of an earlier one made
// within ?3 (kEarlierKeyProofSeconds) of ?2 (now). ?1 the group.
constexpr std::string_view kCounting =
    "FROM group_key_proofs p JOIN group_keys k ON k.group_id = p.group_id AND (k.key_version = p.key_version OR "
    "(p.key_version < k.key_version AND p.proved_at >= ?2 - ?3)) WHERE p.group_id = ?1";

}  // namespace

Result<std::size_t> record_group_key_proofs(SqliteStore& store, std::string_view group_id,
                                            std::span<const KeyProof> proofs, std::uint32_t key_version) {
  if (proofs.empty()) return 0;
  const std::int64_t latest = std::ranges::max(proofs, {}, &KeyProof::proved_at).proved_at;
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<std::size_t> {
    auto gone = execute_sql(
        connection, "DELETE FROM group_key_proofs WHERE group_id = ?1 AND key_version < ?2 AND proved_at < ?3 - ?4",
        group_id, key_version, latest, kEarlierKeyProofSeconds);
    if (!gone) return tl::unexpected(gone.error());
    auto held = query_int(connection, "SELECT COUNT(*) FROM group_key_proofs WHERE group_id = ?1", group_id);
    if (!held) return tl::unexpected(held.error());
    std::size_t added = 0;
    for (const auto& [peer, proved_at] : proofs) {
      auto seen = execute_sql(connection,
                              "UPDATE group_key_proofs SET proved_at = max(proved_at, ?3) "
                              "WHERE group_id = ?1 AND peer = ?2 AND key_version = ?4",
                              group_id, peer, proved_at, key_version);
      if (!seen) return tl::unexpected(seen.error());
      if (*seen > 0) continue;
      // A reader who proved an earlier key proves this one: news, though it keeps its place as
      // one that came when it first did.
      auto moved = execute_sql(connection,
                               "UPDATE group_key_proofs SET proved_at = ?3, key_version = ?4 "
                               "WHERE group_id = ?1 AND peer = ?2 AND key_version < ?4",
                               group_id, peer, proved_at, key_version);
      if (!moved) return tl::unexpected(moved.error());
      if (*moved > 0) {
        ++added;
        continue;
      }
      // Proven under a later key already: a proof of this one says nothing new.
      auto later = query_int(connection, "SELECT COUNT(*) FROM group_key_proofs WHERE group_id = ?1 AND peer = ?2",
                             group_id, peer);
      if (!later) return tl::unexpected(later.error());
      if (*later > 0) continue;
      // Room is made before the newcomer comes in, so a newcomer never goes at once.
      for (; *held >= kGroupKeyProofsKept; --*held) {
        auto made = execute_sql(connection, kGivesWay, group_id, key_version, proved_at, kProofRenewedSeconds);
        if (!made) return tl::unexpected(made.error());
      }
      auto inserted = execute_sql(connection,
                                  "INSERT INTO group_key_proofs (group_id, peer, key_version, proved_at, arrival) "
                                  "VALUES (?1, ?2, ?3, ?4, (SELECT COALESCE(MAX(arrival), 0) + 1 FROM "
                                  "group_key_proofs WHERE group_id = ?1))",
                                  group_id, peer, key_version, proved_at);
      if (!inserted) return tl::unexpected(inserted.error());
      ++*held;
      ++added;
    }
    return added;
  });
}

Result<std::vector<std::string>> group_key_provers_on(Connection& connection, std::string_view group_id) {
  static const std::string kSql = "SELECT p.peer " + std::string(kCounting) + " ORDER BY p.peer";
  return query_list(
      connection, kSql, [](const Statement& row) { return row.column_text(0); }, group_id, store_now_seconds(),
      kEarlierKeyProofSeconds);
}

Result<bool> proved_group_key(SqliteStore& store, std::string_view group_id, std::string_view peer) {
  auto reader = store.acquire_read_connection();
  static const std::string kSql = "SELECT 1 " + std::string(kCounting) + " AND p.peer = ?4";
  auto found = query_optional(
      *reader, kSql, [](const Statement& row) { return row.column_int(0); }, group_id, store_now_seconds(),
      kEarlierKeyProofSeconds, peer);
  if (!found) return tl::unexpected(found.error());
  return found->has_value();
}

Result<std::vector<std::string>> group_key_provers(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  return group_key_provers_on(*reader, group_id);
}

Result<HeldKeyProofs> held_group_key_proofs(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  auto version = query_optional(
      *reader, "SELECT key_version FROM group_keys WHERE group_id = ?1",
      [](const Statement& row) { return row.column_int(0); }, group_id);
  if (!version) return tl::unexpected(version.error());
  HeldKeyProofs held;
  if (!*version) return held;
  held.key_version = static_cast<std::uint32_t>(**version);
  auto proofs = query_list(
      *reader,
      "SELECT peer, proved_at FROM group_key_proofs WHERE group_id = ?1 AND key_version = ?2 ORDER BY peer",
      [](const Statement& row) -> Result<KeyProof> {
        KeyProof proof;
        return RequiredColumns(row).text(0, proof.peer).integer(1, proof.proved_at).finish(proof);
      },
      group_id, static_cast<std::int64_t>(held.key_version));
  if (!proofs) return tl::unexpected(proofs.error());
  held.proofs = std::move(*proofs);
  return held;
}

}  // namespace corvetail::core
