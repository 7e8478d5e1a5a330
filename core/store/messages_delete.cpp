/*
 * Deletes single messages and keeps `group_stats` in step with the rows that really went. The row
 * deletion works on a connection it is given; the two store-level functions take the writer lock,
 * open a transaction and call it, one also clearing the contenders, the other first checking that
 * the row is still the sealed one the caller saw.
 */
#include "core/store/messages_delete.hpp"

#include <string>

#include "core/store/message_conditions.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<bool> delete_message_row(Connection& connection, std::string_view group_id, std::string_view id) {
  // The size must be read before the row goes, because the statistics are lowered by it
  // afterwards.
  auto size = query_optional(
      connection, "SELECT media_size FROM messages WHERE id = ?1 AND group_id = ?2",
      [](const Statement& row) { return row.column_int(0); }, id, group_id);
  if (!size) return tl::unexpected(size.error());
  auto deleted = execute_sql(connection, "DELETE FROM messages WHERE id = ?1 AND group_id = ?2", id, group_id);
  if (!deleted) return tl::unexpected(deleted.error());
  // Without this return, deleting a missing or already deleted message would still lower the
  // message count.
  if (*deleted == 0) return false;
  auto lowered = execute_sql(connection,
                             "UPDATE group_stats SET message_count = MAX(0, message_count - 1), "
                             "total_size = MAX(0, total_size - ?1) WHERE group_id = ?2",
                             size->value_or(0), group_id);
  if (!lowered) return tl::unexpected(lowered.error());
  return true;
}

Result<void> delete_message(SqliteStore& store, std::string_view group_id, std::string_view id) {
  auto writer = store.lock_writer();
  auto done = in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<bool> {
    auto deleted = delete_message_row(connection, group_id, id);
    if (!deleted) return deleted;
    // Contenders are removed even when no message row was found, so none are left behind for that
    // id.
    auto contenders =
        execute_sql(connection, "DELETE FROM message_contenders WHERE group_id = ?1 AND id = ?2", group_id, id);
    if (!contenders) return tl::unexpected(contenders.error());
    return *deleted;
  });
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<bool> delete_sealed_message_if_unchanged(SqliteStore& store, std::string_view group_id, std::string_view id,
                                                ByteView enc_body) {
  if (enc_body.empty()) return false;
  // The opened-row condition is negated: a row whose content has been decrypted meanwhile no
  // longer matches, even if its `enc_body` is the same.
  static const std::string kStillSealed =
      "SELECT 1 FROM messages WHERE group_id = ?1 AND id = ?2 AND enc_body = ?3 AND NOT " + opened_row_condition("");
  auto writer = store.lock_writer();
  // Check and deletion share one immediate transaction, so no other writer can open or replace the
  // row between them.
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<bool> {
    auto found = query_optional(
        connection, kStillSealed, [](const Statement& row) { return row.column_int(0); }, group_id, id, enc_body);
    if (!found) return tl::unexpected(found.error());
    if (!*found) return false;
    return delete_message_row(connection, group_id, id);
  });
}

}  // namespace corvetail::core
