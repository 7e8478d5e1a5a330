// Open-time migrations: additive, idempotent steps that bring a file of any earlier version up
// to the current schema. There is no schema version; each step probes for what it needs.
#include <spdlog/spdlog.h>

#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "core/store/sqlite/schema.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core::schema {

namespace {

struct ColumnMigration {
  std::string_view probe;  // "SELECT <column> FROM <table> LIMIT 0"
  std::string_view batch;  // run only when the probe cannot be prepared
};

// Preparing (never running) the probe tells whether the column exists.
bool column_exists(Connection& writer, std::string_view probe) {
  return writer.prepare_uncached(probe).has_value();
}

void run_column_migrations(Connection& writer, std::initializer_list<ColumnMigration> migrations) {
  for (const auto& migration : migrations) {
    if (column_exists(writer, migration.probe)) continue;
    // A failing batch stops at its failing statement; the opening goes on regardless.
    (void)writer.exec(migration.batch);
  }
}

Result<bool> table_exists(Connection& writer, std::string_view table) {
  auto stmt = writer.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
  if (!stmt) return tl::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, table); !bound) return tl::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return tl::unexpected(row.error());
  return *row;
}

bool table_exists_or_false(Connection& writer, std::string_view table) {
  auto exists = table_exists(writer, table);
  return exists && *exists;
}

constexpr std::string_view kNoticesFromNetwork =
    "UPDATE notices SET source = 'network' WHERE kind = 'report' AND EXISTS (SELECT 1 FROM compliance_log l "
    "WHERE l.event = 'report_received' AND l.detail GLOB 'notice_id=' || notices.id || ' *')";

}  // namespace

void migrate_columns_before_album_move(Connection& writer) {
  if (!column_exists(writer, "SELECT source FROM notices LIMIT 0")) {
    if (writer.exec("ALTER TABLE notices ADD COLUMN source TEXT NOT NULL DEFAULT 'external';")) {
      (void)writer.exec(kNoticesFromNetwork);
    }
  }
  run_column_migrations(
      writer,
      {
          {"SELECT media_width FROM messages LIMIT 0",
           "ALTER TABLE messages ADD COLUMN media_width INTEGER NOT NULL DEFAULT 0;"
           "ALTER TABLE messages ADD COLUMN media_height INTEGER NOT NULL DEFAULT 0;"},
          {"SELECT thumb_cid FROM messages LIMIT 0",
           "ALTER TABLE messages ADD COLUMN thumb_cid TEXT NOT NULL DEFAULT '';"},
          {"SELECT thumb_data FROM messages LIMIT 0",
           "ALTER TABLE messages ADD COLUMN thumb_data BLOB NOT NULL DEFAULT x'';"},
          {"SELECT sealed_body FROM directory LIMIT 0",
           "ALTER TABLE directory ADD COLUMN sealed_body BLOB NOT NULL DEFAULT x'';"
           "ALTER TABLE directory ADD COLUMN key_version INTEGER NOT NULL DEFAULT 0;"
           "ALTER TABLE directory ADD COLUMN sealed_at INTEGER NOT NULL DEFAULT 0;"
           "ALTER TABLE directory ADD COLUMN publisher BLOB NOT NULL DEFAULT x'';"
           "ALTER TABLE directory ADD COLUMN signature BLOB NOT NULL DEFAULT x'';"},
          {"SELECT origin_group_id FROM shared_files LIMIT 0",
           "ALTER TABLE shared_files ADD COLUMN origin_group_id TEXT NOT NULL DEFAULT '';"},
          {"SELECT is_own_media FROM shared_files LIMIT 0",
           "ALTER TABLE shared_files ADD COLUMN is_own_media INTEGER NOT NULL DEFAULT 1;"},
          {"SELECT media_ts FROM shared_files LIMIT 0",
           "ALTER TABLE shared_files ADD COLUMN media_ts INTEGER NOT NULL DEFAULT 0;"
           "UPDATE shared_files SET media_ts = IFNULL(m.ts, 0) FROM (SELECT media_cid, MAX(timestamp) AS ts "
           "FROM messages WHERE media_cid != '' GROUP BY media_cid) m WHERE m.media_cid = shared_files.cid;"},
          {"SELECT thumb_cid FROM shared_files LIMIT 0",
           "ALTER TABLE shared_files ADD COLUMN thumb_cid TEXT NOT NULL DEFAULT '';"},
      });
}

Result<void> move_album_memberships(Connection& writer) {
  return writer.exec(
      "INSERT OR IGNORE INTO shared_file_albums (cid, album_id, added_at) "
      "SELECT cid, album_id, added_at FROM shared_files WHERE album_id != '';"
      "UPDATE shared_files SET album_id = '' WHERE album_id != '';");
}

void migrate_columns_after_album_move(Connection& writer) {
  run_column_migrations(
      writer,
      {
          {"SELECT live_kind FROM shared_albums LIMIT 0",
           "ALTER TABLE shared_albums ADD COLUMN live_kind TEXT NOT NULL DEFAULT '';"
           "ALTER TABLE shared_albums ADD COLUMN live_pubkey TEXT NOT NULL DEFAULT '';"
           "ALTER TABLE shared_albums ADD COLUMN live_d TEXT NOT NULL DEFAULT '';"
           "ALTER TABLE shared_albums ADD COLUMN live_ver INTEGER NOT NULL DEFAULT 0;"
           "ALTER TABLE shared_albums ADD COLUMN live_cid TEXT NOT NULL DEFAULT '';"
           "ALTER TABLE shared_albums ADD COLUMN live_ts INTEGER NOT NULL DEFAULT 0;"
           "CREATE INDEX IF NOT EXISTS idx_shared_albums_live_addr ON shared_albums (live_pubkey, live_d);"},
          {"SELECT live_origin_group FROM shared_albums LIMIT 0",
           "ALTER TABLE shared_albums ADD COLUMN live_origin_group TEXT NOT NULL DEFAULT '';"},
          {"SELECT parent_id FROM shared_albums LIMIT 0",
           "ALTER TABLE shared_albums ADD COLUMN parent_id TEXT NOT NULL DEFAULT '';"
           "CREATE INDEX IF NOT EXISTS idx_shared_albums_parent ON shared_albums (parent_id);"},
          {"SELECT hls_manifest FROM messages LIMIT 0",
           "ALTER TABLE messages ADD COLUMN hls_manifest TEXT NOT NULL DEFAULT '';"
           "ALTER TABLE messages ADD COLUMN hls_init_cid TEXT NOT NULL DEFAULT '';"
           "ALTER TABLE messages ADD COLUMN hls_segment_cids TEXT NOT NULL DEFAULT '';"},
          {"SELECT reshare_of_msg_id FROM messages LIMIT 0",
           "ALTER TABLE messages ADD COLUMN reshare_of_msg_id TEXT NOT NULL DEFAULT '';"},
          {"SELECT media_enc FROM messages LIMIT 0",
           "ALTER TABLE messages ADD COLUMN media_enc INTEGER NOT NULL DEFAULT 0;"
           "ALTER TABLE messages ADD COLUMN media_key TEXT NOT NULL DEFAULT '';"
           "ALTER TABLE messages ADD COLUMN hls_init_key TEXT NOT NULL DEFAULT '';"
           "ALTER TABLE messages ADD COLUMN hls_segment_keys TEXT NOT NULL DEFAULT '';"},
          {"SELECT enc_body FROM messages LIMIT 0", "ALTER TABLE messages ADD COLUMN enc_body BLOB NOT NULL DEFAULT x'';"},
          {"SELECT seal FROM messages LIMIT 0", "ALTER TABLE messages ADD COLUMN seal BLOB NOT NULL DEFAULT x'';"},
          {"SELECT wire_sender FROM messages LIMIT 0",
           "ALTER TABLE messages ADD COLUMN wire_sender BLOB NOT NULL DEFAULT x'';"},
          {"SELECT thumb_key FROM messages LIMIT 0", "ALTER TABLE messages ADD COLUMN thumb_key TEXT NOT NULL DEFAULT '';"},
          // The order rows of one group and one second were stored in: timestamps have whole
          // seconds and ids are random, so a burst would otherwise show in a random order.
          // Rows stored before it keep 0 and their id order. The group-and-time index takes the
          // column so that pages read in display order straight from it.
          {"SELECT arrival_seq FROM messages LIMIT 0",
           "ALTER TABLE messages ADD COLUMN arrival_seq INTEGER NOT NULL DEFAULT 0;"
           "DROP INDEX IF EXISTS idx_messages_group_ts;"
           "CREATE INDEX idx_messages_group_ts ON messages(group_id, timestamp, arrival_seq);"},
          // The order the writer wrote in, for rows whose id carries it (a time-ordered UUID,
          // lower-cased); '' for the others, rows stored before it among them (their ids are
          // random), which keep the order they arrived in. The display index orders a second by
          // it before the arrival order (see display_order.hpp).
          {"SELECT writer_order FROM messages LIMIT 0",
           "ALTER TABLE messages ADD COLUMN writer_order TEXT NOT NULL DEFAULT '';"
           "CREATE INDEX idx_messages_group_display ON messages(group_id, timestamp, writer_order, arrival_seq);"},
      });
}

// The writer's order of a row counts only when its id's time falls within the row's own
// second, and rows without one sort after those with one (display_order.hpp). Rows the earlier
// rule ordered ('' for none, else the lower-cased time-ordered id) are ordered again by it, once,
// and the display index takes the id as its last column, as the display order does: an index
// that holds it marks a file whose rows follow the rule. The 12 hex digits of an id's
// milliseconds compare as text with the second's first and last millisecond written the same
// way (the last no later than what 48 bits hold); a second beyond what they reach matches no id.
Result<void> reorder_by_writer_time(Connection& writer) {
  auto index = writer.prepare_uncached(
      "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_messages_group_display' AND "
      "sql LIKE '%arrival_seq, id)'");
  if (!index) return tl::unexpected(index.error());
  auto found = index->step();
  if (!found) return tl::unexpected(found.error());
  if (*found) return {};
  return in_transaction(writer, TransactionKind::Immediate, [](Connection& c) -> Result<void> {
    if (auto moved = c.exec(
            "UPDATE messages SET writer_order = '~' WHERE writer_order = '' OR (writer_order != '~' AND NOT ("
            "timestamp BETWEEN 0 AND 281474976710 AND "
            "substr(writer_order, 1, 8) || substr(writer_order, 10, 4) "
            "BETWEEN printf('%012x', timestamp * 1000) AND printf('%012x', min(timestamp * 1000 + 999, 281474976710655))));");
        !moved) {
      return moved;
    }
    spdlog::info("[MIGRATION] writer_order: {} rows without a writer's order in their second", c.changes());
    return c.exec(
        "DROP INDEX IF EXISTS idx_messages_group_display;"
        "CREATE INDEX idx_messages_group_display ON messages(group_id, timestamp, writer_order, arrival_seq, id);");
  });
}

void migrate_key_event_signature(Connection& writer) {
  run_column_migrations(writer, {{"SELECT signature FROM key_events LIMIT 0",
                                  "ALTER TABLE key_events ADD COLUMN signature BLOB NOT NULL DEFAULT x'';"}});
}

void migrate_saved_invitation_details(Connection& writer) {
  run_column_migrations(writer, {{"SELECT creator FROM saved_invitations LIMIT 0",
                                  "ALTER TABLE saved_invitations ADD COLUMN creator TEXT;"
                                  "ALTER TABLE saved_invitations ADD COLUMN created_at INTEGER;"
                                  "ALTER TABLE saved_invitations ADD COLUMN members INTEGER;"
                                  "ALTER TABLE saved_invitations ADD COLUMN videos INTEGER;"
                                  "ALTER TABLE saved_invitations ADD COLUMN photos INTEGER;"},
                                 // What proves the group's creator, when the invitation carried it.
                                 {"SELECT creator_peer_id FROM saved_invitations LIMIT 0",
                                  "ALTER TABLE saved_invitations ADD COLUMN creator_peer_id TEXT;"
                                  "ALTER TABLE saved_invitations ADD COLUMN created_at_ns INTEGER;"
                                  "ALTER TABLE saved_invitations ADD COLUMN name_at_creation TEXT;"}});
}

// The instant and the name a group's id was made from, which prove its creator; groups of
// earlier versions keep 0 and '' and prove none.
void migrate_group_origin(Connection& writer) {
  run_column_migrations(writer, {{"SELECT created_at_ns FROM groups LIMIT 0",
                                  "ALTER TABLE groups ADD COLUMN created_at_ns INTEGER NOT NULL DEFAULT 0;"
                                  "ALTER TABLE groups ADD COLUMN name_at_creation TEXT NOT NULL DEFAULT '';"},
                                 {"SELECT created_at_ns FROM directory LIMIT 0",
                                  "ALTER TABLE directory ADD COLUMN created_at_ns INTEGER NOT NULL DEFAULT 0;"
                                  "ALTER TABLE directory ADD COLUMN name_at_creation TEXT NOT NULL DEFAULT '';"}});
}

// Members recorded before sightings were kept are taken as seen at the upgrade, and untied: a
// real one seen again within a day stays.
void migrate_group_member_sightings(Connection& writer) {
  run_column_migrations(writer, {{"SELECT seen_at FROM group_members LIMIT 0",
                                  "ALTER TABLE group_members ADD COLUMN seen_at INTEGER NOT NULL DEFAULT 0;"
                                  "UPDATE group_members SET seen_at = CAST(strftime('%s', 'now') AS INTEGER);"},
                                 {"SELECT tied FROM group_members LIMIT 0",
                                  "ALTER TABLE group_members ADD COLUMN tied INTEGER NOT NULL DEFAULT 0;"},
                                 {"SELECT left_at FROM group_members LIMIT 0",
                                  "ALTER TABLE group_members ADD COLUMN joined_at INTEGER NOT NULL DEFAULT 0;"
                                  "ALTER TABLE group_members ADD COLUMN left_at INTEGER NOT NULL DEFAULT 0;"}});
}

// A like's proof that its voter holds the group's key, kept to be passed on with it; likes of
// earlier versions have none.
void migrate_like_member_proof(Connection& writer) {
  run_column_migrations(writer, {{"SELECT member_proof FROM likes LIMIT 0",
                                  "ALTER TABLE likes ADD COLUMN member_proof BLOB NOT NULL DEFAULT x'';"}});
}

// Who passed each withdrawal on, and which peer relayed one its signer handed over on the topic,
// which bound the waiting ones of signers nobody here knows by source; those of earlier versions
// name none and share one source, or one relay.
void migrate_deletion_source(Connection& writer) {
  run_column_migrations(writer, {{"SELECT source FROM message_deletions LIMIT 0",
                                  "ALTER TABLE message_deletions ADD COLUMN source BLOB NOT NULL DEFAULT x'';"},
                                 {"SELECT relay FROM message_deletions LIMIT 0",
                                  "ALTER TABLE message_deletions ADD COLUMN relay BLOB NOT NULL DEFAULT x'';"}});
}

// Leaves kept before they were judged by their leaver's standing: those of a person the group's
// proof tied are a counted member's, the others share the bound of people only seen.
void migrate_member_leave_share(Connection& writer) {
  run_column_migrations(writer, {{"SELECT counted FROM member_leaves LIMIT 0",
                                  "ALTER TABLE member_leaves ADD COLUMN counted INTEGER NOT NULL DEFAULT 0;"
                                  "UPDATE member_leaves SET counted = 1 WHERE EXISTS (SELECT 1 FROM group_members m "
                                  "WHERE m.group_id = member_leaves.group_id AND m.account = member_leaves.account "
                                  "AND m.tied = 1);"}});
}

// What the id of a group whose deletion is kept was made from, which proves its creator to a
// member that holds none (core/store/group_deletions.hpp); deletions kept before carry none.
void migrate_group_deletion_origin(Connection& writer) {
  run_column_migrations(writer, {{"SELECT created_at_ns FROM group_deletions LIMIT 0",
                                  "ALTER TABLE group_deletions ADD COLUMN created_at_ns INTEGER NOT NULL DEFAULT 0;"
                                  "ALTER TABLE group_deletions ADD COLUMN name_at_creation TEXT NOT NULL DEFAULT '';"}});
}

// The order in which a group's provers of the key first came, which keeps a reader's place against
// newcomers; those of earlier versions are taken as come before any newcomer.
void migrate_key_proof_arrival(Connection& writer) {
  run_column_migrations(writer, {{"SELECT arrival FROM group_key_proofs LIMIT 0",
                                  "ALTER TABLE group_key_proofs ADD COLUMN arrival INTEGER NOT NULL DEFAULT 0;"}});
}

// Why an object is kept from the background lane; marks of earlier versions do not say.
void migrate_kept_cause(Connection& writer) {
  run_column_migrations(writer, {{"SELECT cause FROM kept_from_background LIMIT 0",
                                  "ALTER TABLE kept_from_background ADD COLUMN cause INTEGER NOT NULL DEFAULT 0;"}});
}

// Drafts kept before their typing time was: taken as typed at the epoch, so any text typed since
// replaces them, as one did before.
void migrate_draft_typing_time(Connection& writer) {
  run_column_migrations(writer, {{"SELECT typed_at FROM composer_drafts LIMIT 0",
                                  "ALTER TABLE composer_drafts ADD COLUMN typed_at INTEGER NOT NULL DEFAULT 0;"}});
}

Result<void> create_media_hls(Connection& writer) {
  bool existed = table_exists_or_false(writer, "media_hls");
  if (auto created = writer.exec(kMediaHls); !created) return created;
  if (existed) return {};
  auto filled = writer.exec(
      "INSERT OR IGNORE INTO media_hls (media_cid, hls_manifest, hls_init_cid, hls_segment_cids, updated_at) "
      "SELECT media_cid, hls_manifest, hls_init_cid, hls_segment_cids, MAX(timestamp) FROM messages "
      "WHERE hls_manifest != '' AND media_cid != '' GROUP BY media_cid");
  if (!filled) return filled;
  spdlog::info("[MIGRATION] media_hls backfill: {} videos", writer.changes());
  return {};
}

void raise_reputation_floor(Connection& writer) {
  auto stmt = writer.prepare("UPDATE reputation SET score = ?1 WHERE score <= 0.05");
  if (!stmt || !stmt->bind(1, 0.5)) return;
  (void)stmt->execute();
}

Result<void> drop_retired_tables(Connection& writer) {
  return writer.exec("DROP TABLE IF EXISTS storj_refs;DROP TABLE IF EXISTS storj_confirmed;");
}

Result<void> rename_fragment_table(Connection& writer) {
  if (!table_exists_or_false(writer, "stash_fragments") || table_exists_or_false(writer, "lethe_fragments")) return {};
  spdlog::info("[MIGRATION] renaming stash_fragments → lethe_fragments");
  return writer.exec(
      "ALTER TABLE stash_fragments RENAME TO lethe_fragments;"
      "DROP INDEX IF EXISTS idx_stash_lru;"
      "DROP INDEX IF EXISTS idx_stash_shard;"
      "DROP INDEX IF EXISTS idx_stash_stored;");
}

Result<void> delete_bad_power_samples(Connection& writer) { return writer.exec("DELETE FROM power_samples WHERE watts <= 0"); }

Result<void> create_inbox_index_seen(Connection& writer) {
  if (column_exists(writer, "SELECT 1 FROM inbox_index_seen LIMIT 0")) return {};
  // Table, index and rows appear together or not at all.
  return in_transaction(writer, TransactionKind::Immediate, [](Connection& c) {
    return c.exec(
        "CREATE TABLE inbox_index_seen (addr TEXT PRIMARY KEY, seen_at INTEGER NOT NULL);"
        "CREATE INDEX idx_inbox_index_seen_at ON inbox_index_seen(seen_at);"
        "INSERT INTO inbox_index_seen (addr, seen_at) SELECT addr, updated_at FROM inbox_index;");
  });
}

namespace {

// Where `source` stands in the key of `blocked_hashes`: 0 when outside it, none without the
// table. The statement is done with before the caller changes the table.
Result<std::optional<std::int64_t>> blocklist_source_key_place(Connection& writer) {
  auto probe = writer.prepare_uncached("SELECT pk FROM pragma_table_info('blocked_hashes') WHERE name = 'source'");
  if (!probe) return tl::unexpected(probe.error());
  return probe->query_row([](const Statement& row) { return row.column_int(0); });
}

}  // namespace

Result<void> key_blocklist_by_source(Connection& writer) {
  auto key_place = blocklist_source_key_place(writer);
  if (!key_place) return tl::unexpected(key_place.error());
  if (!*key_place || **key_place > 0) return writer.exec(kBlockedHashes);
  // Earlier versions merged every source's entries under (hash, hash_type). The rows keep the
  // source they were written with; the next blocklist pass drops them unless that is a source
  // it still counts.
  spdlog::info("[MIGRATION] blocked_hashes: each source's entries apart");
  return in_transaction(writer, TransactionKind::Immediate, [](Connection& c) -> Result<void> {
    if (auto moved = c.exec("ALTER TABLE blocked_hashes RENAME TO blocked_hashes_merged;"); !moved) return moved;
    if (auto created = c.exec(kBlockedHashes); !created) return created;
    return c.exec(
        "INSERT OR REPLACE INTO blocked_hashes (hash, hash_type, category, source, added_at) "
        "SELECT hash, hash_type, category, source, added_at FROM blocked_hashes_merged;"
        "DROP TABLE blocked_hashes_merged;");
  });
}

namespace {

// The stored definitions of the three replaced triggers, in name order.
Result<std::string> file_trigger_definitions(Connection& c) {
  auto stmt = c.prepare_uncached(
      "SELECT group_concat(name || char(10) || sql, char(10)) FROM (SELECT name, sql FROM sqlite_master "
      "WHERE type = 'trigger' AND name IN ('acct_tr_file_upd', 'acct_tr_key_ins', 'acct_tr_key_upd') ORDER BY name)");
  if (!stmt) return tl::unexpected(stmt.error());
  auto row = stmt->query_row([](const Statement& r) -> Result<std::string> { return r.column_text(0).value_or(""); });
  if (!row) return tl::unexpected(row.error());
  return row->value_or("");
}

}  // namespace

Result<void> rebuild_file_triggers(Connection& writer) {
  // The definition of the vault-file update trigger changed between versions: replace it. The
  // replacement is committed only when it changed a definition, so that opening a current file
  // writes nothing and still succeeds on a full disk.
  auto tx = Transaction::begin(writer, TransactionKind::Immediate);
  if (!tx) return tl::unexpected(tx.error());
  auto before = file_trigger_definitions(writer);
  if (!before) return tl::unexpected(before.error());
  if (auto replaced = writer.exec(trigger_rebuild_statements()); !replaced) return replaced;
  auto after = file_trigger_definitions(writer);
  if (!after) return tl::unexpected(after.error());
  if (*after == *before) return {};  // rolled back: nothing to write
  return tx->commit();
}

// ---- network-version reset ---------------------------------------------------------------

namespace {

constexpr std::string_view kCurrentNetworkVersion = "3";

constexpr std::array<std::string_view, 17> kNetworkContentTables = {
    "groups",       "messages",          "directory",    "peers",   "media_index",        "shared_files",
    "shared_albums", "shared_file_albums", "tombstones",  "reports", "likes",              "reputation",
    "global_reputation", "group_stats",  "group_sync_state", "lethe_fragments", "blocked_events"};

constexpr std::array<std::string_view, 7> kNodeListFiles = {
    "bootstrap_nodes.txt", "bootstrap_known_alive.txt", "known_peers.txt", "nerve_nodes.txt",
    "pinner_nodes.txt",    "lethe_registry.json",       "peer_filter_v2.done"};

// Absent when the query itself fails: the caller must not reset on a failure.
Result<std::optional<std::string>> read_network_version(Connection& writer) {
  auto stmt = writer.prepare("SELECT value FROM config WHERE key = 'network_version'");
  if (!stmt) return tl::unexpected(stmt.error());
  // A value stored with another type is not the text "3" either.
  return stmt->query_row(
      [](const Statement& row) -> Result<std::string> { return row.column_text(0).value_or(std::string{}); });
}

// True when some content table holds a row; an error when a table cannot be probed, so that a
// failing probe never lets the version be written over content of an earlier network.
Result<bool> has_network_content(Connection& writer) {
  for (auto table : kNetworkContentTables) {
    // Table names are constants of this file, never input.
    auto stmt = writer.prepare_uncached("SELECT EXISTS(SELECT 1 FROM " + std::string(table) + ")");
    if (!stmt) return tl::unexpected(stmt.error());
    auto found = stmt->query_row([](const Statement& row) { return row.column_int(0); });
    if (!found) return tl::unexpected(found.error());
    if (found->value_or(0) != 0) return true;
  }
  return false;
}

Result<void> write_network_version(Connection& writer) {
  auto stmt = writer.prepare("INSERT OR REPLACE INTO config (key, value) VALUES ('network_version', ?1)");
  if (!stmt) return tl::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, kCurrentNetworkVersion); !bound) return bound;
  auto done = stmt->execute();
  if (!done) return tl::unexpected(done.error());
  return {};
}

void remove_node_lists(const std::filesystem::path& folder) {
  auto account_folder = folder.parent_path();
  if (account_folder.empty()) return;
  for (auto name : kNodeListFiles) {
    std::error_code ignored;
    std::filesystem::remove(account_folder / name, ignored);
  }
}

// Deletes the network content and writes the new version in one transaction. The deletions
// are local housekeeping: the account-change queue is put back as it was, so the vault rows
// removed here are not announced to the user's other devices as deletions.
Result<void> empty_network_content(Connection& writer, const std::filesystem::path& folder) {
  return in_transaction(writer, TransactionKind::Immediate, [&folder](Connection& c) -> Result<void> {
    if (auto saved = c.exec("DROP TABLE IF EXISTS temp.reset_acct_changes;"
                            "CREATE TEMP TABLE reset_acct_changes AS SELECT key, at FROM main.acct_changes;");
        !saved) {
      return saved;
    }
    std::string deletes;
    for (auto table : kNetworkContentTables) deletes += "DELETE FROM main." + std::string(table) + ";";
    if (auto emptied = c.exec(deletes); !emptied) return emptied;
    if (auto restored = c.exec("DELETE FROM main.acct_changes;"
                               "INSERT INTO main.acct_changes (key, at) SELECT key, at FROM temp.reset_acct_changes;"
                               "DROP TABLE temp.reset_acct_changes;");
        !restored) {
      return restored;
    }
    // Before the commit: should it fail, the next opening resets again and finds them gone.
    remove_node_lists(folder);
    return write_network_version(c);
  });
}

}  // namespace

void reset_network_if_needed(Connection& writer, const std::filesystem::path& folder) {
  auto version = read_network_version(writer);
  if (!version) return;  // a failing read must never wipe a current file
  if (*version == kCurrentNetworkVersion) return;
  auto content = has_network_content(writer);
  if (!content) return;
  if (!*content) {
    (void)write_network_version(writer);
    return;
  }
  spdlog::info("[MIGRATION] base de una red anterior: se vacía su contenido y sus libretas de pares (la media se queda)");
  if (!empty_network_content(writer, folder)) return;  // rolled back; the next opening tries again
  (void)writer.exec("VACUUM;");
}

}  // namespace corvetail::core::schema
