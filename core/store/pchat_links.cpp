/*
 * Stores the account's chat links and decides whether one can still be used. A link is inserted
 * once under its token; afterwards only its `revoked` and `used` marks change, each by one update
 * under the writer lock. Lookups and the listing share a column list with `read_chat_link_row`.
 */
#include "core/store/pchat_links.hpp"

#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

const std::string kSelectLinks = "SELECT " + std::string(kChatLinkColumns) + " FROM chat_links";

}  // namespace

Result<void> insert_chat_link(SqliteStore& store, const ChatLinkRow& link) {
  // The seven values are bound in the order of `kChatLinkColumns`. A token already stored also
  // ends in success, so the caller isn't told which happened.
  static const std::string sql =
      "INSERT OR IGNORE INTO chat_links (" + std::string(kChatLinkColumns) + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, sql, link.token, link.n, link.kind, link.created_at, link.expires_at, link.used,
                          link.revoked);
  if (!done) return tl::unexpected(done.error());
  return {};
}

Result<std::optional<ChatLinkRow>> get_chat_link(SqliteStore& store, ByteView token) {
  static const std::string sql = kSelectLinks + " WHERE token = ?1";
  auto reader = store.acquire_read_connection();
  return query_optional(*reader, sql, read_chat_link_row, token);
}

Result<std::vector<ChatLinkRow>> list_chat_links(SqliteStore& store) {
  static const std::string sql = kSelectLinks + " ORDER BY created_at DESC, rowid DESC";
  auto reader = store.acquire_read_connection();
  return query_list(*reader, sql, read_chat_link_row);
}

Result<bool> revoke_chat_link(SqliteStore& store, ByteView token) {
  auto writer = store.lock_writer();
  // SQLite counts the rows matched, even when the value stays the same, so revoking twice gives
  // true both times and an unknown token gives false.
  auto changed = execute_sql(*writer, "UPDATE chat_links SET revoked = 1 WHERE token = ?1", token);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

Result<bool> use_chat_link(SqliteStore& store, ByteView token, std::int64_t now) {
  // Test and mark in one statement, so two acceptances through a one-use link cannot both pass.
  auto writer = store.lock_writer();
  // A one-use link with `expires_at` 100 passes at 99, which sets `used` to 1, and a second try
  // then matches no row; at 100 it has expired. An `expires_at` of 0 never expires. A reusable
  // link gets its own `used` value written back, so the row still counts as changed and the result
  // is true.
  auto changed = execute_sql(*writer,
                             "UPDATE chat_links SET used = CASE WHEN kind = ?3 THEN used ELSE 1 END "
                             "WHERE token = ?1 AND (expires_at = 0 OR expires_at > ?2) "
                             "AND (kind = ?3 OR used = 0)",
                             token, now, kChatLinkReusable);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

}  // namespace corvetail::core
