/*
 * Lists a group's rows that hold an envelope but no plaintext, and rewrites one row at a time
 * under the writer lock. No lock spans a listing and a later write: write_opened_fields and
 * clear_message_seal name the envelope and seal they expect in the WHERE clause, so a row changed
 * in between simply does not match. Each write returns false when no row matched and an error only
 * when the statement failed.
 */
#include "core/store/messages_seal.hpp"

#include "core/store/message_conditions.hpp"
#include "core/store/required_columns.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

Result<std::vector<SealedRow>> list_sealed_messages(SqliteStore& store, std::string_view group_id) {
  // A NULL in one of these columns makes its comparison NULL, so such a row is not listed; empty
  // has to mean zero length here.
  static const std::string kSealed =
      "SELECT id, enc_body FROM messages WHERE group_id = ?1 AND length(enc_body) > 0 AND length(text) = 0 AND "
      "length(sender_name) = 0 AND length(thumb_data) = 0 AND length(hls_manifest) = 0 AND "
      "length(media_filename) = 0 AND length(media_key) = 0 AND length(hls_init_key) = 0 AND "
      "length(hls_segment_keys) = 0 AND length(thumb_key) = 0";
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader, kSealed,
      [](const Statement& row) {
        SealedRow sealed;
        return RequiredColumns(row).text(0, sealed.id).blob(1, sealed.enc_body).finish(std::move(sealed));
      },
      group_id);
}

Result<bool> write_opened_fields(SqliteStore& store, std::string_view group_id, std::string_view id,
                                 ByteView enc_body, ByteView stored_seal, const ChatMessage& opened) {
  // ?1 to ?4 pick the row and ?5 to ?13 carry the new values, so the arguments below must keep
  // this order. The NOT condition stops a second opener from overwriting fields already written.
  static const std::string kWriteOpened =
      "UPDATE messages SET text = ?5, sender_name = ?6, thumb_data = ?7, hls_manifest = ?8, media_filename = ?9, "
      "media_key = ?10, hls_init_key = ?11, hls_segment_keys = ?12, thumb_key = ?13 "
      "WHERE group_id = ?1 AND id = ?2 AND enc_body = ?3 AND seal = ?4 AND NOT " +
      opened_row_condition("");
  // Without an envelope there is nothing to have opened, so the writer lock is not taken.
  if (enc_body.empty()) return false;
  auto writer = store.lock_writer();
  auto changed = execute_sql(*writer, kWriteOpened, group_id, id, enc_body, stored_seal, opened.text,
                             opened.sender_name, opened.thumb_data, opened.hls_manifest, opened.media_filename,
                             opened.media_key, opened.hls_init_key, join_stored_list(opened.hls_segment_keys),
                             opened.thumb_key);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

Result<bool> update_message_seal(SqliteStore& store, std::string_view group_id, std::string_view id,
                                 ByteView enc_body, ByteView seal, ByteView wire_sender) {
  if (enc_body.empty()) return false;
  auto writer = store.lock_writer();
  // The row is matched by group and id alone, whatever envelope and seal it holds. SQLite counts a
  // matched row as changed even if the new values equal the old.
  auto changed = execute_sql(*writer,
                             "UPDATE messages SET enc_body = ?3, seal = ?4, wire_sender = ?5 "
                             "WHERE group_id = ?1 AND id = ?2",
                             group_id, id, enc_body, seal, wire_sender);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

Result<bool> clear_message_seal(SqliteStore& store, std::string_view group_id, std::string_view id,
                                ByteView enc_body, ByteView seal) {
  // An empty seal would match a row already cleared and report true for a clear that altered
  // nothing.
  if (seal.empty()) return false;
  auto writer = store.lock_writer();
  // The seal becomes a zero-length blob, not NULL, because `seal = ?4` is never true for NULL.
  auto changed = execute_sql(*writer,
                             "UPDATE messages SET seal = x'' WHERE group_id = ?1 AND id = ?2 AND enc_body = ?3 "
                             "AND seal = ?4",
                             group_id, id, enc_body, seal);
  if (!changed) return tl::unexpected(changed.error());
  return *changed > 0;
}

}  // namespace corvetail::core
