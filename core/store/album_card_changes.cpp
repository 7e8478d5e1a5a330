/*
 * Builds the SQL that makes SQLite itself record changes touching album cards, and gives access to
 * the resulting journal. Once the triggers are installed, any insert, update or delete they cover
 * appends its keys within the same transaction. A reader lists the rows after its last sequence
 * number, handles them, and then purges up to the number it reached.
 */
#include "core/store/album_card_changes.hpp"

#include <initializer_list>
#include <string_view>

#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {
namespace {

// All fields are pieces of SQL text. Each entry of `keys` is an expression that SQLite evaluates
// for the changed row, and it becomes one INSERT into the journal.
struct JournalTrigger {
  std::string_view name;
  std::string_view event;
  std::string_view when;  // '' none
  std::initializer_list<std::string_view> keys;
};

constexpr std::string_view kNewIsCard = "NEW.media_type = 'application/x-corvetail-album'";
constexpr std::string_view kOldIsCard = "OLD.media_type = 'application/x-corvetail-album'";
// Testing both sides also catches an update that turns a message into a card or a card into
// something else.
constexpr std::string_view kEitherIsCard =
    "NEW.media_type = 'application/x-corvetail-album' OR OLD.media_type = 'application/x-corvetail-album'";
constexpr std::string_view kManifestKey = "NEW.key LIKE 'live-manifest-key:%'";

// The trigger is created only if its name is free, so editing its body here has no effect on a
// database that already has it; a changed trigger needs a new name or a drop first.
std::string trigger_sql(const JournalTrigger& trigger) {
  std::string sql = "CREATE TRIGGER IF NOT EXISTS " + std::string(trigger.name) + " AFTER " + std::string(trigger.event) +
                    " FOR EACH ROW";
  if (!trigger.when.empty()) sql += " WHEN " + std::string(trigger.when);
  sql += " BEGIN\n";
  for (auto key : trigger.keys) sql += "INSERT INTO album_card_changes (key) VALUES (" + std::string(key) + ");\n";
  return sql + "END;\n";
}

std::string journal_batch() {
  // SQLite uses a partial index only for queries whose WHERE clause implies its condition, so a
  // lookup by sender must also ask for this media type.
  std::string sql =
      "CREATE INDEX IF NOT EXISTS idx_messages_album ON messages (sender_peer_id) WHERE media_type = "
      "'application/x-corvetail-album';\n";
  // Updates that can move a row journal the old and the new place: a card going from group a to
  // group b gives "card/a/7" and "card/b/7". If nothing moved, the same key is appended twice, so
  // readers must accept duplicates. Config needs both its triggers, because INSERT OR REPLACE, as
  // used by acct_save, fires the insert one.
  const std::initializer_list<JournalTrigger> triggers = {
      {"acc_tr_msg_ins", "INSERT ON messages", kNewIsCard, {"'card/' || NEW.group_id || '/' || NEW.id"}},
      {"acc_tr_msg_upd", "UPDATE ON messages", kEitherIsCard,
       {"'card/' || OLD.group_id || '/' || OLD.id", "'card/' || NEW.group_id || '/' || NEW.id"}},
      {"acc_tr_msg_del", "DELETE ON messages", kOldIsCard, {"'card/' || OLD.group_id || '/' || OLD.id"}},
      {"acc_tr_album_ins", "INSERT ON shared_albums", "", {"'album/' || NEW.id", "'album/' || NEW.parent_id"}},
      {"acc_tr_album_upd", "UPDATE ON shared_albums", "",
       {"'album/' || NEW.id", "'album/' || OLD.parent_id", "'album/' || NEW.parent_id"}},
      {"acc_tr_album_del", "DELETE ON shared_albums", "", {"'album/' || OLD.id", "'album/' || OLD.parent_id"}},
      {"acc_tr_member_ins", "INSERT ON shared_file_albums", "", {"'album/' || NEW.album_id"}},
      {"acc_tr_member_upd", "UPDATE ON shared_file_albums", "", {"'album/' || OLD.album_id", "'album/' || NEW.album_id"}},
      {"acc_tr_member_del", "DELETE ON shared_file_albums", "", {"'album/' || OLD.album_id"}},
      {"acc_tr_file_ins", "INSERT ON shared_files", "", {"'piece/' || NEW.cid"}},
      {"acc_tr_file_upd", "UPDATE ON shared_files", "", {"'piece/' || OLD.cid", "'piece/' || NEW.cid"}},
      {"acc_tr_file_del", "DELETE ON shared_files", "", {"'piece/' || OLD.cid"}},
      {"acc_tr_key_ins", "INSERT ON media_keys", "", {"'piece/' || NEW.cid"}},
      {"acc_tr_key_upd", "UPDATE ON media_keys", "", {"'piece/' || NEW.cid"}},
      {"acc_tr_gkey_ins", "INSERT ON group_keys", "", {"'gkey/' || NEW.group_id"}},
      {"acc_tr_gkey_upd", "UPDATE ON group_keys", "", {"'gkey/' || NEW.group_id"}},
      {"acc_tr_mkey_ins", "INSERT ON config", kManifestKey, {"'mkey/' || NEW.key"}},
      {"acc_tr_mkey_upd", "UPDATE OF value ON config", kManifestKey, {"'mkey/' || NEW.key"}},
  };
  for (const auto& trigger : triggers) sql += trigger_sql(trigger);
  return sql;
}

}  // namespace

Result<void> create_album_message_index(SqliteStore& store) {
  // Built once, on the first call, and reused afterwards.
  static const std::string kBatch = journal_batch();
  auto writer = store.lock_writer();
  return writer->exec(kBatch);
}

Result<std::int64_t> get_album_card_seq(SqliteStore& store) {
  auto reader = store.acquire_read_connection();
  // MAX over no rows is NULL, hence the IFNULL. A fully purged journal also answers 0, although
  // later rows continue the old numbering.
  return query_int(*reader, "SELECT IFNULL(MAX(seq), 0) FROM album_card_changes");
}

Result<std::vector<AlbumCardChange>> list_album_card_changes(SqliteStore& store, std::int64_t after) {
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader, "SELECT seq, key FROM album_card_changes WHERE seq > ?1 ORDER BY seq",
      [](const Statement& row) -> Result<AlbumCardChange> {
        AlbumCardChange change;
        return RequiredColumns(row).integer(0, change.seq).text(1, change.key).finish(change);
      },
      after);
}

Result<void> purge_album_card_changes(SqliteStore& store, std::int64_t up_to) {
  auto writer = store.lock_writer();
  // Rows appended after the reader's listing have higher numbers and survive: purging up to 5
  // keeps 6.
  auto done = execute_sql(*writer, "DELETE FROM album_card_changes WHERE seq <= ?1", up_to);
  if (!done) return tl::unexpected(done.error());
  return {};
}

}  // namespace corvetail::core
