#include "core/store/composer_drafts.hpp"

#include "core/store/pchat_rows.hpp"
#include "core/store/sqlite/wal_checkpointer.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// A private chat is written in unless blocked, whether or not a group row stands beside it; any
// other id needs its group row.
// A held draft typed later stays; nothing changes then, and the draft's presence says the
// conversation takes drafts (its triggers take it away with the conversation).
constexpr std::string_view kKeepDraft =
    "INSERT INTO composer_drafts (group_id, text, typed_at) SELECT ?1, ?2, ?4 WHERE "
    "EXISTS (SELECT 1 FROM direct_chats WHERE chat_id = ?1 AND state != ?3) OR "
    "(EXISTS (SELECT 1 FROM groups WHERE id = ?1) AND NOT EXISTS (SELECT 1 FROM direct_chats WHERE chat_id = ?1)) "
    "ON CONFLICT(group_id) DO UPDATE SET text = excluded.text, typed_at = excluded.typed_at "
    "WHERE excluded.typed_at >= composer_drafts.typed_at";

}  // namespace

Result<std::string> get_composer_draft(SqliteStore& store, std::string_view id) {
  auto reader = store.acquire_read_connection();
  auto text = query_optional(
      *reader, "SELECT text FROM composer_drafts WHERE group_id = ?1",
      [](const Statement& row) { return row.column_text(0); }, id);
  if (!text) return tl::unexpected(text.error());
  return text->value_or("");
}

Result<bool> set_composer_draft(SqliteStore& store, std::string_view id, std::string_view text,
                                std::int64_t typed_at_ms) {
  bool replaced = false;
  bool taken = true;
  {
    auto writer = store.lock_writer();
    if (text.empty()) {
      auto removed =
          execute_sql(*writer, "DELETE FROM composer_drafts WHERE group_id = ?1 AND typed_at <= ?2", id, typed_at_ms);
      if (!removed) return tl::unexpected(removed.error());
      replaced = *removed > 0;
    } else {
      auto before = query_int(*writer, "SELECT COUNT(*) FROM composer_drafts WHERE group_id = ?1", id);
      if (!before) return tl::unexpected(before.error());
      auto kept = execute_sql(*writer, kKeepDraft, id, text, kDirectChatBlocked, typed_at_ms);
      if (!kept) return tl::unexpected(kept.error());
      // A text typed later, already held, stands: this one is answered for, having replaced nothing.
      taken = *kept > 0 || *before > 0;
      replaced = *kept > 0 && *before > 0;
    }
  }
  // The words that were there leave the log too, once the writer is free to let it go.
  if (replaced) store.checkpointer().wipe_log();
  return taken;
}

Result<void> delete_all_composer_drafts(SqliteStore& store) {
  {
    auto writer = store.lock_writer();
    auto removed = execute_sql(*writer, "DELETE FROM composer_drafts");
    if (!removed) return tl::unexpected(removed.error());
    if (*removed == 0) return {};
  }
  store.checkpointer().wipe_log();
  return {};
}

}  // namespace corvetail::core
