#include "core/store/group_key_proofs.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<bool> record_group_key_proof(SqliteStore& store, std::string_view group_id, std::string_view peer,
                                    std::uint32_t key_version, std::int64_t proved_at) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<bool> {
    auto stale = execute_sql(connection, "DELETE FROM group_key_proofs WHERE group_id = ?1 AND key_version != ?2",
                             group_id, key_version);
    if (!stale) return tl::unexpected(stale.error());
    auto seen = execute_sql(connection,
                            "UPDATE group_key_proofs SET proved_at = max(proved_at, ?3) "
                            "WHERE group_id = ?1 AND peer = ?2",
                            group_id, peer, proved_at);
    if (!seen) return tl::unexpected(seen.error());
    if (*seen > 0) return false;
    auto held = query_int(connection, "SELECT COUNT(*) FROM group_key_proofs WHERE group_id = ?1", group_id);
    if (!held) return tl::unexpected(held.error());
    // Room is made before the newcomer comes in, so a newcomer never goes at once.
    for (; *held >= kGroupKeyProofsKept; --*held) {
      auto made = execute_sql(connection,
                              "DELETE FROM group_key_proofs WHERE group_id = ?1 AND peer = (SELECT peer FROM "
                              "group_key_proofs WHERE group_id = ?1 ORDER BY proved_at, peer LIMIT 1)",
                              group_id);
      if (!made) return tl::unexpected(made.error());
    }
    auto added = execute_sql(
        connection, "INSERT INTO group_key_proofs (group_id, peer, key_version, proved_at) VALUES (?1, ?2, ?3, ?4)",
        group_id, peer, key_version, proved_at);
    if (!added) return tl::unexpected(added.error());
    return true;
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

}  // namespace corvetail::core
