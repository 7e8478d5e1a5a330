#include "core/store/group_members.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// Runs `sql` (?1 the group id, ?2 one id) for each id in one transaction; the rows changed.
Result<std::size_t> for_each_member(SqliteStore& store, std::string_view sql, std::string_view group_id,
                                    const std::vector<std::string>& ids) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<std::size_t> {
    std::size_t changed = 0;
    for (const auto& id : ids) {
      auto done = execute_sql(connection, sql, group_id, id);
      if (!done) return tl::unexpected(done.error());
      changed += static_cast<std::size_t>(*done);
    }
    return changed;
  });
}

}  // namespace

Result<std::size_t> note_group_members(SqliteStore& store, std::string_view group_id,
                                       const std::vector<std::string>& accounts) {
  static const std::string kSql =
      "INSERT OR IGNORE INTO group_members (group_id, account) SELECT ?1, ?2 "
      "WHERE (SELECT COUNT(*) FROM group_members WHERE group_id = ?1) < " +
      std::to_string(kGroupMembersKept);
  return for_each_member(store, kSql, group_id, accounts);
}

Result<std::size_t> forget_group_members(SqliteStore& store, std::string_view group_id,
                                         const std::vector<std::string>& ids) {
  return for_each_member(store, "DELETE FROM group_members WHERE group_id = ?1 AND account = ?2", group_id, ids);
}

Result<std::vector<std::string>> group_members(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader, "SELECT account FROM group_members WHERE group_id = ?1 ORDER BY account",
      [](const Statement& row) { return row.column_text(0); }, group_id);
}

}  // namespace corvetail::core
