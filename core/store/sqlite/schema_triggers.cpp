// Account-change triggers: every change to data that follows the account across devices
// queues its account key in acct_changes inside the same statement, whoever makes it.
// Settings prefixes are compared with substr on their exact length: in LIKE the "_" of
// "read_ts:" would match any character.
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/store/sqlite/schema.hpp"

namespace corvetail::core::schema {

namespace {

// Turns compact descriptions of triggers into SQL text; nothing here touches a database, the
// callers run the returned batches. A spec passes through change_trigger, which opens the trigger
// with trigger_head and adds one queue_key insert per key expression. The views and the key list
// own nothing, so a spec is to be used within the call that writes it, not stored.
struct TriggerSpec {
  std::string_view name;
  std::string_view event;  // "INSERT ON shared_files", "UPDATE OF value ON config", …
  std::string_view when;   // empty: no condition
  // SQL expressions, not finished keys: a fixed key carries its own quotes, as in "'mod/filter'",
  // and OLD or NEW must exist for the event.
  std::initializer_list<std::string_view> keys;
};

// Repeated changes to one key keep a single row whose time moves forward. strftime gives text,
// which the INTEGER column stores as whole Unix seconds.
std::string queue_key(std::string_view key_expr) {
  return std::string("INSERT INTO acct_changes (key, at) VALUES (") + std::string(key_expr) +
         ", strftime('%s','now')) ON CONFLICT(key) DO UPDATE SET at = excluded.at;\n";
}

// Leaves the trigger open after BEGIN: the caller adds the body statements, each with its
// semicolon, and the closing END. All parts are spliced in unescaped, so they must be fixed SQL
// from this code.
std::string trigger_head(std::string_view name, std::string_view event, std::string_view when, bool if_not_exists) {
  std::string sql = if_not_exists ? "CREATE TRIGGER IF NOT EXISTS " : "CREATE TRIGGER ";
  sql += std::string(name) + " AFTER " + std::string(event) + " FOR EACH ROW";
  if (!when.empty()) sql += " WHEN " + std::string(when);
  sql += " BEGIN\n";
  return sql;
}

std::string change_trigger(const TriggerSpec& spec, bool if_not_exists = true) {
  std::string sql = trigger_head(spec.name, spec.event, spec.when, if_not_exists);
  for (auto key : spec.keys) sql += queue_key(key);
  sql += "END;\n";
  return sql;
}

// Uses IF NOT EXISTS throughout, so a database that already has a trigger of that name keeps its
// old body. Editing a spec here changes nothing there unless the trigger is dropped first or
// renamed.
std::string change_triggers(std::initializer_list<TriggerSpec> specs) {
  std::string sql;
  for (const auto& spec : specs) sql += change_trigger(spec);
  return sql;
}

constexpr std::string_view kIsReadCursor = "substr(NEW.key, 1, 8) = 'read_ts:'";
// UPDATE OF value fires even when the same value is written again; this condition lets only a real
// change through. IS NOT also compares NULL: NULL to '5' counts as a change, NULL to NULL does
// not.
constexpr std::string_view kReadCursorChanged =
    "substr(NEW.key, 1, 8) = 'read_ts:' AND NEW.value IS NOT OLD.value";
// The prefix has 8 characters, so the rest starts at 9: 'read_ts:abc' becomes 'read/abc'.
constexpr std::string_view kReadKey = "'read/' || substr(NEW.key, 9)";

// A real write of a read cursor ends its provisional mark.
std::string read_auto_clear_trigger(std::string_view name, std::string_view event, std::string_view when) {
  return trigger_head(name, event, when, true) +
         "DELETE FROM config WHERE key = 'read_auto:' || substr(NEW.key, 9);\nEND;\n";
}

// A media key without its shared_files row queues nothing; when that row arrives, acct_tr_file_ins
// queues the same 'vault/file/' key.
constexpr std::string_view kVaultFileHasRow = "EXISTS (SELECT 1 FROM shared_files WHERE cid = NEW.cid)";

}  // namespace

std::string account_change_batch() {
  // WITHOUT ROWID makes SQLite refuse a NULL primary key, and || with a NULL part yields NULL. A
  // queued key built from a NULL column would therefore normally fail the statement that fired the
  // trigger.
  std::string sql = R"sql(
CREATE TABLE IF NOT EXISTS acct_changes (
  key TEXT PRIMARY KEY,
  at INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS acct_inflight (
  key TEXT PRIMARY KEY
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS acct_apply_pending (
  key TEXT PRIMARY KEY,
  at INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS acct_foreign (
  key TEXT PRIMARY KEY,
  account TEXT NOT NULL DEFAULT ''
) WITHOUT ROWID;
)sql";
  // CREATE TRIGGER needs the table after ON to exist, so this batch runs after those tables are
  // made. The discarded prefix has 25 characters: 'album-proposal:discarded:42' queues
  // 'mod/disc/42'.
  sql += change_triggers({
      {"acct_tr_file_ins", "INSERT ON shared_files", "", {"'vault/file/' || NEW.cid"}},
      {"acct_tr_file_del", "DELETE ON shared_files", "", {"'vault/file/' || OLD.cid"}},
      {"acct_tr_album_ins", "INSERT ON shared_albums", "", {"'vault/album/' || NEW.id"}},
      {"acct_tr_album_upd", "UPDATE ON shared_albums", "", {"'vault/album/' || NEW.id"}},
      {"acct_tr_album_del", "DELETE ON shared_albums", "", {"'vault/album/' || OLD.id"}},
      {"acct_tr_member_ins", "INSERT ON shared_file_albums", "", {"'vault/member/' || NEW.cid || '/' || NEW.album_id"}},
      {"acct_tr_member_del", "DELETE ON shared_file_albums", "", {"'vault/member/' || OLD.cid || '/' || OLD.album_id"}},
      {"acct_tr_inv_ins", "INSERT ON saved_invitations", "", {"'inv/' || NEW.group_id"}},
      {"acct_tr_inv_upd", "UPDATE ON saved_invitations", "", {"'inv/' || NEW.group_id"}},
      {"acct_tr_inv_del", "DELETE ON saved_invitations", "", {"'inv/' || OLD.group_id"}},
      {"acct_tr_read_ins", "INSERT ON config", kIsReadCursor, {kReadKey}},
      {"acct_tr_read_upd", "UPDATE OF value ON config", kReadCursorChanged, {kReadKey}},
      {"acct_tr_filter_ins", "INSERT ON config", "NEW.key = 'moderation:filter_enabled'", {"'mod/filter'"}},
      {"acct_tr_filter_upd", "UPDATE OF value ON config",
       "NEW.key = 'moderation:filter_enabled' AND NEW.value IS NOT OLD.value", {"'mod/filter'"}},
      {"acct_tr_disc_ins", "INSERT ON config", "substr(NEW.key, 1, 25) = 'album-proposal:discarded:'",
       {"'mod/disc/' || substr(NEW.key, 26)"}},
  });
  // Shares event and condition with acct_tr_read_ins. SQLite promises no order between the two,
  // and none is needed, as they write to different tables.
  sql += read_auto_clear_trigger("acct_tr_read_auto_clear_ins", "INSERT ON config", kIsReadCursor);
  sql += read_auto_clear_trigger("acct_tr_read_auto_clear_upd", "UPDATE OF value ON config", kReadCursorChanged);
  return sql;
}

// Replaces these three triggers even where they exist, so a changed definition reaches old
// databases. The drops must come first: a plain CREATE TRIGGER fails on a name already taken.
std::string trigger_rebuild_statements() {
  std::string sql =
      "DROP TRIGGER IF EXISTS acct_tr_file_upd;\n"
      "DROP TRIGGER IF EXISTS acct_tr_key_ins;\n"
      "DROP TRIGGER IF EXISTS acct_tr_key_upd;\n";
  // Both cids are queued, so changing a to b marks 'vault/file/b' and 'vault/file/a'. With an
  // unchanged cid the second insert only refreshes the first one's row. Updates that set none of
  // the listed columns queue nothing.
  sql += change_trigger({"acct_tr_file_upd",
                         "UPDATE OF cid, filename, mime_type, size, origin_group_id, is_own_media, thumb_cid ON shared_files",
                         "",
                         {"'vault/file/' || NEW.cid", "'vault/file/' || OLD.cid"}},
                        false);
  sql += change_trigger({"acct_tr_key_ins", "INSERT ON media_keys", kVaultFileHasRow, {"'vault/file/' || NEW.cid"}}, false);
  sql += change_trigger({"acct_tr_key_upd", "UPDATE ON media_keys", kVaultFileHasRow, {"'vault/file/' || NEW.cid"}}, false);
  return sql;
}

// hex gives upper case and lower fixes the spelling: peer bytes AB 01 queue 'block/ab01'.
// Unblocking reads OLD, the only row a delete has.
std::string blocked_peer_triggers() {
  return change_triggers({
      {"acct_tr_block_ins", "INSERT ON chat_blocked", "", {"'block/' || lower(hex(NEW.peer))"}},
      {"acct_tr_block_upd", "UPDATE ON chat_blocked", "", {"'block/' || lower(hex(NEW.peer))"}},
      {"acct_tr_block_del", "DELETE ON chat_blocked", "", {"'block/' || lower(hex(OLD.peer))"}},
  });
}

std::string group_chat_triggers() {
  // NEW.id is the id of the groups row. A group stored before its key is skipped here and queued
  // by acct_tr_gkey_ins once the key comes, under the same 'grp/' key.
  constexpr std::string_view group_has_key = "EXISTS (SELECT 1 FROM group_keys WHERE group_id = NEW.id)";
  return change_triggers({
      {"acct_tr_group_ins", "INSERT ON groups", group_has_key, {"'grp/' || NEW.id"}},
      {"acct_tr_group_upd",
       "UPDATE OF name, description, avatar_cid, creator_peer_id, created_at, creator_name, tags ON groups",
       group_has_key,
       {"'grp/' || NEW.id"}},
      {"acct_tr_gkey_ins", "INSERT ON group_keys", "", {"'grp/' || NEW.group_id"}},
      {"acct_tr_gkey_upd", "UPDATE ON group_keys", "", {"'grp/' || NEW.group_id"}},
      {"acct_tr_chat_ins", "INSERT ON direct_chats", "", {"'chat/' || NEW.chat_id"}},
      {"acct_tr_chat_upd", "UPDATE ON direct_chats", "", {"'chat/' || NEW.chat_id"}},
      {"acct_tr_link_ins", "INSERT ON chat_links", "", {"'lnk/' || lower(hex(NEW.token))"}},
      {"acct_tr_link_upd", "UPDATE ON chat_links", "", {"'lnk/' || lower(hex(NEW.token))"}},
      {"acct_tr_epoch_ins", "INSERT ON config", "NEW.key = 'pchat:epoch'", {"'set/inbox_epoch'"}},
      {"acct_tr_epoch_upd", "UPDATE OF value ON config", "NEW.key = 'pchat:epoch' AND NEW.value IS NOT OLD.value",
       {"'set/inbox_epoch'"}},
      {"acct_tr_allow_ins", "INSERT ON config", "NEW.key = 'pchat:allow_from_groups'", {"'set/allow_from_groups'"}},
      {"acct_tr_allow_upd", "UPDATE OF value ON config",
       "NEW.key = 'pchat:allow_from_groups' AND NEW.value IS NOT OLD.value", {"'set/allow_from_groups'"}},
  });
}

}  // namespace corvetail::core::schema
