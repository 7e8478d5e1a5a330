#include "core/store/group_key_proofs.hpp"

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<std::size_t> record_group_key_proofs(SqliteStore& store, std::string_view group_id,
                                            std::span<const KeyProof> proofs, std::uint32_t key_version) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<std::size_t> {
    auto stale = execute_sql(connection, "DELETE FROM group_key_proofs WHERE group_id = ?1 AND key_version != ?2",
                             group_id, key_version);
    if (!stale) return tl::unexpected(stale.error());
    auto held = query_int(connection, "SELECT COUNT(*) FROM group_key_proofs WHERE group_id = ?1", group_id);
    if (!held) return tl::unexpected(held.error());
    std::size_t added = 0;
    for (const auto& [peer, proved_at] : proofs) {
      auto seen = execute_sql(connection,
                              "UPDATE group_key_proofs SET proved_at = max(proved_at, ?3) "
                              "WHERE group_id = ?1 AND peer = ?2",
                              group_id, peer, proved_at);
      if (!seen) return tl::unexpected(seen.error());
      if (*seen > 0) continue;
      // Room is made before the newcomer comes in, so a newcomer never goes at once.
      for (; *held >= kGroupKeyProofsKept; --*held) {
        auto made = execute_sql(connection,
                                "DELETE FROM group_key_proofs WHERE group_id = ?1 AND peer = (SELECT peer FROM "
                                "group_key_proofs WHERE group_id = ?1 ORDER BY proved_at, peer LIMIT 1)",
                                group_id);
        if (!made) return tl::unexpected(made.error());
      }
      auto inserted = execute_sql(
          connection, "INSERT INTO group_key_proofs (group_id, peer, key_version, proved_at) VALUES (?1, ?2, ?3, ?4)",
          group_id, peer, key_version, proved_at);
      if (!inserted) return tl::unexpected(inserted.error());
      ++*held;
      ++added;
    }
    return added;
  });
}

Result<std::vector<std::string>> group_key_provers_on(Connection& connection, std::string_view group_id) {
  return query_list(
      connection,
      "SELECT p.peer FROM group_key_proofs p JOIN group_keys k ON k.group_id = p.group_id AND "
      "k.key_version = p.key_version WHERE p.group_id = ?1 ORDER BY p.peer",
      [](const Statement& row) { return row.column_text(0); }, group_id);
}

Result<bool> proved_group_key(SqliteStore& store, std::string_view group_id, std::string_view peer) {
  auto reader = store.acquire_read_connection();
  auto found = query_optional(
      *reader,
      "SELECT 1 FROM group_key_proofs p JOIN group_keys k ON k.group_id = p.group_id AND "
      "k.key_version = p.key_version WHERE p.group_id = ?1 AND p.peer = ?2",
      [](const Statement& row) { return row.column_int(0); }, group_id, peer);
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
