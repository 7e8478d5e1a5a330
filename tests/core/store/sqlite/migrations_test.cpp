// Opening files of earlier versions: column migrations, back-fills, renames and the reset of a
// file that holds an earlier network's content.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <fstream>
#include <sstream>

#include "core/store/display_order.hpp"
#include "core/store/groups.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "core/util/uuid.hpp"
#include "support/tree_paths.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

using corvetail::testing::TempFolder;

// A file that cannot be opened gives an empty string, which SQLite runs without error. A missing
// schema script therefore shows up as failed expectations in the tests, not here.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes a database file directly, as another program version would have.
void write_database(const std::filesystem::path& folder, const std::string& sql) {
  // SQLite creates the database file but not the folder it goes in.
  std::filesystem::create_directories(folder);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "corvetail.db").c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // Copied before the buffer is freed; the pointer is null when nothing failed.
  std::string error = message ? message : "";
  sqlite3_free(message);
  // Closed before the result is asserted: a failed ASSERT returns from this function at once and
  // would leave the handle open.
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << error;
}

// Starts without a store. A test either writes an old file first and then calls open(), or opens a
// current one, alters it and opens it again. The reading and writing helpers need an open() that
// succeeded.
class OpenedFile : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return temp_ / "account" / "db"; }
  std::filesystem::path account() const { return temp_ / "account"; }

  void open() {
    // Lets the previous store go first, so what follows is a true reopening and not a second store
    // on a file still in use. If the opening fails, the member stays null.
    store_.reset();
    auto opened = open_store(folder());
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = *opened;
  }

  // One line per row, its columns joined by "|". A NULL prints as NULL, so it cannot be taken for
  // an empty text, which prints as nothing.
  std::vector<std::string> texts(std::string_view sql) {
    auto reader = store_->acquire_read_connection();
    auto stmt = reader->prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message;
    auto rows = stmt->query_rows([](const Statement& row) -> Result<std::string> {
      std::string line;
      for (int i = 0; i < row.column_count(); ++i) {
        // SQLite turns numbers into text here, which lets one helper read any column. The pointer
        // lasts only until the next step or conversion, so the next line copies it at once.
        auto stmt_text = sqlite3_column_text(row.raw(), i);
        line += (i ? "|" : "") + std::string(stmt_text ? reinterpret_cast<const char*>(stmt_text) : "NULL");
      }
      return line;
    });
    return rows.value_or(std::vector<std::string>{});
  }

  std::string text(std::string_view sql) {
    auto rows = texts(sql);
    return rows.empty() ? "<none>" : rows.front();
  }

  // Takes several statements in one string. The writer is held only until return, so a test may
  // call open() right after.
  void exec(std::string_view sql) {
    auto writer = store_->lock_writer();
    auto done = writer->exec(sql);
    ASSERT_TRUE(done) << done.error().message;
  }

  TempFolder temp_;
  // Declared after temp_, and so destroyed before it: the store goes before the folder its file is
  // in.
  SqliteStorePtr store_;
};

// The schema script is written and opened once before each test, so the migrations have already
// run when a body begins. The expected rows depend on the rows in that script.
class OlderFile : public OpenedFile {
 protected:
  void SetUp() override {
    write_database(folder(), read_file(std::filesystem::path(support::test_data_dir()) / "storage" / "older_schema.sql"));
    open();
  }
};

TEST_F(OlderFile, GainsTheMissingColumnsAfterItsOwn) {
  // Compares the complete list, so it pins the order as well as the presence: SQLite appends an
  // added column at the end, behind those the file already had.
  EXPECT_EQ(text("SELECT group_concat(name) FROM pragma_table_info('messages')"),
            "id,group_id,sender_peer_id,sender_name,timestamp,text,reply_to_id,media_cid,media_type,media_filename,"
            "media_size,media_width,media_height,thumb_cid,thumb_data,hls_manifest,hls_init_cid,hls_segment_cids,"
            "reshare_of_msg_id,media_enc,media_key,hls_init_key,hls_segment_keys,enc_body,seal,wire_sender,thumb_key,arrival_seq,"
            "writer_order");
  EXPECT_EQ(text("SELECT group_concat(name) FROM pragma_table_info('shared_albums')"),
            "id,name,created_at,live_kind,live_pubkey,live_d,live_ver,live_cid,live_ts,live_origin_group,parent_id");
  EXPECT_EQ(text("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_shared_albums_parent', "
                 "'idx_shared_albums_live_addr')"),
            "2");
  EXPECT_EQ(text("SELECT group_concat(name) FROM pragma_table_info('key_events') WHERE name = 'signature'"),
            "signature");
  EXPECT_EQ(text("SELECT group_concat(name || ':' || \"notnull\") FROM pragma_table_info('saved_invitations') "
                 "WHERE cid >= 9"),
            "creator:0,created_at:0,members:0,videos:0,photos:0,creator_peer_id:0,created_at_ns:0,name_at_creation:0");
  // These two do not allow NULL. SQLite adds such a column only with a non-null default, which the
  // rows already stored then read as.
  EXPECT_EQ(text("SELECT group_concat(name || ':' || \"notnull\") FROM pragma_table_info('groups') WHERE cid >= 10"),
            "created_at_ns:1,name_at_creation:1");
  EXPECT_EQ(text("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_messages_sender_media_cover'"), "0");
}

TEST_F(OlderFile, AColumnBatchStopsAtAColumnThatAlreadyExists) {
  // The directory already had key_version but not sealed_body: only sealed_body is added.
  EXPECT_EQ(text("SELECT group_concat(name) FROM pragma_table_info('directory') WHERE cid >= 10"),
            "key_version,sealed_body,created_at_ns,name_at_creation");
}

// A group an earlier version stored reads as it did, and its creator, named without what its id
// was made from, proves nothing to this node.
TEST_F(OlderFile, AGroupOfAnEarlierVersionReadsAsBeforeAndProvesNoCreator) {
  // Has to be the id of the group in the schema script.
  const std::string id = "0123456789abcdef0123456789abcdef";
  auto group = get_group(*store_, id);
  ASSERT_TRUE(group && *group);
  EXPECT_EQ((*group)->name, "Vecinos");
  EXPECT_EQ((*group)->creator_peer_id, (Bytes{0x00, 0x24, 0x08, 0x01, 0x12, 0x20, 0x11, 0x22}));
  EXPECT_EQ((*group)->created_at, 1'700'000'000);
  EXPECT_EQ((*group)->member_count, 3u);
  EXPECT_EQ((*group)->creator_name, "Ana");
  // Zero and the empty name below mean that the origin of the id was not recorded.
  EXPECT_EQ((*group)->created_at_ns, 0);
  EXPECT_EQ((*group)->name_at_creation, "");
  // The optional holds empty bytes, which is a different answer from an optional that holds
  // nothing.
  EXPECT_EQ(get_proven_group_creator(*store_, id).value(), std::optional<Bytes>{Bytes{}});
}

// Rows that the earlier rule ordered by any time-ordered id ('' for the others) are ordered
// again, once, by the rule of core/store/display_order.hpp: as writer_order() orders a row of
// that id and second stored now. A row stored after that keeps what it was given.
TEST_F(OpenedFile, RowsOfTheEarlierWriterOrderAreOrderedAgainByTheirOwnSecond) {
  // An id may occur in more than one row with different seconds, so the test tells rows apart by
  // group, not by id.
  struct Row {
    const char* id;
    std::int64_t second;
  };
  // The first 48 bits of a time-ordered id count milliseconds since 1970. 018bcfe5-6800 is
  // 1700000000000, the start of second 1700000000; 6be7 is 999 more and still inside it, 6be8 is
  // 1000 more and outside. All bits set give 281474976710655 ms, which falls in second
  // 281474976710, so that id is tried once with a foreign second and once with its own.
  const Row rows[] = {
      {"018bcfe5-680a-7000-8000-0000000000a1", 1700000000},  // within its second
      {"018bcfe5-6800-7000-8000-000000000001", 1700000000},  // its first millisecond
      {"018bcfe5-6be7-7fff-b000-ffffffffffff", 1700000000},  // its last
      {"018bcfe5-6be8-7000-8000-000000000002", 1700000000},  // the next second's first
      {"00000000-0000-7000-8000-000000000001", 1700000000},  // 1970
      {"ffffffff-ffff-7fff-bfff-ffffffffffff", 1700000000},  // the year 10889
      {"ffffffff-ffff-7fff-bfff-ffffffffffff", 281474976710},
      {"018bcfe5-680a-7000-8000-0000000000a1", -1},
      {"f3c1e2a0-9d4f-4a6b-8c7d-1e2f3a4b5c6d", 1700000000},  // random
  };
  open();
  int n = 0;
  for (const auto& row : rows) {
    // The earlier rule took the text of any time-ordered id without comparing it with the row's
    // second.
    const auto earlier = read_time_ordered_id(row.id);
    // Each row gets a group of its own, g1 to g9. The loop after the reopening counts up the same
    // way, so both have to go through the rows in the same order.
    exec("INSERT INTO messages (id, group_id, timestamp, writer_order) VALUES ('" + std::string(row.id) + "', 'g" +
         std::to_string(++n) + "', " + std::to_string(row.second) + ", '" + (earlier ? earlier->text : "") + "')");
  }
  // As the earlier rule left the file.
  exec("DROP INDEX idx_messages_group_display;"
       "CREATE INDEX idx_messages_group_display ON messages(group_id, timestamp, writer_order, arrival_seq);");
  // This opening meets the earlier index and must replace the stored orders; the one after 'kept'
  // is written must leave them alone.
  open();
  n = 0;
  for (const auto& row : rows) {
    // The expected value comes from writer_order() itself, so old rows are held to what a new row
    // would get, not to a copy of the rule.
    EXPECT_EQ(text("SELECT writer_order FROM messages WHERE group_id = 'g" + std::to_string(++n) + "'"),
              writer_order(row.id, row.second))
        << row.id << " in second " << row.second;
  }
  // A marker that a second reordering would overwrite.
  exec("UPDATE messages SET writer_order = 'kept' WHERE group_id = 'g1'");
  open();
  EXPECT_EQ(text("SELECT writer_order FROM messages WHERE group_id = 'g1'"), "kept");
}

// Members recorded before their sightings were kept stay, untied, as seen at the upgrade.
TEST_F(OpenedFile, GroupMembersOfAnEarlierVersionCountAsSeenAtTheUpgrade) {
  // The file holds this one table in its old form, so the opening has to create the rest of the
  // schema around it.
  write_database(folder(),
                 "CREATE TABLE group_members (group_id TEXT NOT NULL, account TEXT NOT NULL, "
                 "PRIMARY KEY (group_id, account)) WITHOUT ROWID; INSERT INTO group_members VALUES ('g', 'ana');");
  open();
  EXPECT_EQ(text("SELECT group_concat(name) FROM pragma_table_info('group_members')"),
            "group_id,account,seen_at,tied,joined_at,left_at");
  // The second of the upgrade is not known here, so seen_at only has to lie within 600 seconds of
  // now. A seen_at left at 0 would give 0 in the last place.
  EXPECT_EQ(text("SELECT account || ' ' || tied || ' ' || (abs(seen_at - strftime('%s', 'now')) < 600) FROM "
                 "group_members"),
            "ana 0 1");
}

// Withdrawals kept before their sources and relays were recorded stay, as passed on by one source
// of none, through one relay of none.
TEST_F(OpenedFile, WithdrawalsOfAnEarlierVersionStayWithNoSource) {
  write_database(folder(),
                 "CREATE TABLE message_deletions (group_id TEXT NOT NULL, message_id TEXT NOT NULL, sender BLOB NOT "
                 "NULL, media_cid TEXT NOT NULL DEFAULT '', timestamp INTEGER NOT NULL, signature BLOB NOT NULL, "
                 "PRIMARY KEY (group_id, message_id, sender)) WITHOUT ROWID; "
                 "INSERT INTO message_deletions VALUES ('g', 'm', x'01', '', 5, x'02');");
  open();
  EXPECT_EQ(text("SELECT group_concat(name) FROM pragma_table_info('message_deletions')"),
            "group_id,message_id,sender,media_cid,timestamp,signature,source,relay");
  // Both lengths must be 0, so the new columns hold empty values. With NULL in either of them the
  // whole joined line would be NULL.
  EXPECT_EQ(text("SELECT message_id || ' ' || length(source) || ' ' || length(relay) FROM message_deletions"), "m 0 0");
}

// Leaves kept before they were judged: those of a person the group's proof tied move to the
// counted share, the others stay in the share of people only seen.
TEST_F(OpenedFile, MemberLeavesOfAnEarlierVersionAreSharedByTheirLeaversTies) {
  // One leave per situation in group g: ana is a tied member, beto a member without a tie, carla
  // is tied only in h, and nadie is no member anywhere.
  write_database(folder(),
                 "CREATE TABLE group_members (group_id TEXT NOT NULL, account TEXT NOT NULL, seen_at INTEGER NOT NULL "
                 "DEFAULT 0, tied INTEGER NOT NULL DEFAULT 0, joined_at INTEGER NOT NULL DEFAULT 0, left_at INTEGER "
                 "NOT NULL DEFAULT 0, PRIMARY KEY (group_id, account)) WITHOUT ROWID;"
                 "CREATE TABLE member_leaves (group_id TEXT NOT NULL, account TEXT NOT NULL, left_at INTEGER NOT "
                 "NULL, signature BLOB NOT NULL, PRIMARY KEY (group_id, account)) WITHOUT ROWID;"
                 "INSERT INTO group_members VALUES ('g', 'ana', 1, 1, 0, 5), ('g', 'beto', 1, 0, 0, 5), "
                 "('h', 'carla', 1, 1, 0, 5);"
                 "INSERT INTO member_leaves VALUES ('g', 'ana', 5, x'01'), ('g', 'beto', 5, x'02'), "
                 "('g', 'carla', 5, x'03'), ('g', 'nadie', 5, x'04');");
  open();
  // Only ana's leave counts. Carla's 0 shows that a tie is looked up by group and account
  // together; matching the account alone would count hers through group h.
  EXPECT_EQ(texts("SELECT account || ' ' || counted FROM member_leaves ORDER BY account"),
            (std::vector<std::string>{"ana 1", "beto 0", "carla 0", "nadie 0"}));
}

// Deletions kept before the origin of their group's id was stay, with none to pass on.
TEST_F(OpenedFile, GroupDeletionsOfAnEarlierVersionStayWithoutAnOrigin) {
  write_database(folder(),
                 "CREATE TABLE group_deletions (group_id TEXT PRIMARY KEY NOT NULL, creator BLOB NOT NULL, signed_at "
                 "INTEGER NOT NULL, signature BLOB NOT NULL, kept_at INTEGER NOT NULL) WITHOUT ROWID;"
                 "INSERT INTO group_deletions VALUES ('g', x'01', 5, x'02', 6);");
  open();
  EXPECT_EQ(text("SELECT group_concat(name) FROM pragma_table_info('group_deletions')"),
            "group_id,creator,signed_at,signature,kept_at,created_at_ns,name_at_creation");
  // The brackets make the empty name visible in the joined line.
  EXPECT_EQ(text("SELECT group_id || ' ' || kept_at || ' ' || created_at_ns || ' [' || name_at_creation || ']' FROM "
                 "group_deletions"),
            "g 6 0 []");
}

// Marks kept before their cause was recorded stay, their cause unknown (0).
TEST_F(OpenedFile, KeptMarksOfAnEarlierVersionStayWithNoCause) {
  write_database(folder(),
                 "CREATE TABLE kept_from_background (cid TEXT PRIMARY KEY, kept_at INTEGER NOT NULL); "
                 "INSERT INTO kept_from_background VALUES ('photo', 5);");
  open();
  EXPECT_EQ(text("SELECT group_concat(name) FROM pragma_table_info('kept_from_background')"), "cid,kept_at,cause");
  // kept_at still reads 5, so the row itself was carried over and not recorded anew at the
  // upgrade.
  EXPECT_EQ(text("SELECT cid || ' ' || kept_at || ' ' || cause FROM kept_from_background"), "photo 5 0");
}

// Drafts kept before their typing time was stay, as typed at the epoch: any text typed since
// replaces them.
TEST_F(OpenedFile, DraftsOfAnEarlierVersionStayAsTypedLongAgo) {
  write_database(folder(),
                 "CREATE TABLE composer_drafts (group_id TEXT PRIMARY KEY, text TEXT NOT NULL) WITHOUT ROWID;"
                 "INSERT INTO composer_drafts VALUES ('g', 'traigo la tarta');");
  open();
  EXPECT_EQ(text("SELECT group_concat(name) FROM pragma_table_info('composer_drafts')"), "group_id,text,typed_at");
  EXPECT_EQ(text("SELECT text || ' ' || typed_at FROM composer_drafts"), "traigo la tarta 0");
}

// A file of a version that sent no text under a send id gains their table, empty.
TEST_F(OpenedFile, AFileOfAnEarlierVersionGainsTheSentTextsTable) {
  // The drafts table only makes this a file that already exists; sent_texts is absent from it, so
  // the opening has to add it.
  write_database(folder(),
                 "CREATE TABLE composer_drafts (group_id TEXT PRIMARY KEY, text TEXT NOT NULL) WITHOUT ROWID;");
  open();
  EXPECT_EQ(text("SELECT group_concat(name) FROM pragma_table_info('sent_texts')"), "send_id,group_id,message_id,sent_at");
  EXPECT_EQ(text("SELECT COUNT(*) FROM sent_texts"), "0");
}

// Proofs of the key kept before their order of arrival was stay, as come before any newcomer: no
// flood of fresh ids pushes their readers out.
TEST_F(OpenedFile, KeyProofsOfAnEarlierVersionStayAsProvenFirst) {
  write_database(folder(),
                 "CREATE TABLE group_key_proofs (group_id TEXT NOT NULL, peer TEXT NOT NULL, key_version INTEGER NOT "
                 "NULL, proved_at INTEGER NOT NULL, PRIMARY KEY (group_id, peer)) WITHOUT ROWID;"
                 "INSERT INTO group_key_proofs VALUES ('g', 'lectora', 1, 5);");
  open();
  EXPECT_EQ(text("SELECT group_concat(name) FROM pragma_table_info('group_key_proofs')"),
            "group_id,peer,key_version,proved_at,arrival");
  // proved_at keeps its own value; only the order of arrival is filled in, with 0.
  EXPECT_EQ(text("SELECT peer || ' ' || proved_at || ' ' || arrival FROM group_key_proofs"), "lectora 5 0");
}

TEST_F(OlderFile, MovesSingleAlbumMembershipsIntoTheMembershipTable) {
  // A membership carries the time it was added as well as the file and the album.
  EXPECT_EQ(texts("SELECT cid, album_id, added_at FROM shared_file_albums ORDER BY cid"),
            (std::vector<std::string>{"c1|a1|10", "c3|a1|111"}));
  // The old column is emptied by the move, so a membership is held in one place only.
  EXPECT_EQ(text("SELECT COUNT(*) FROM shared_files WHERE album_id != ''"), "0");
}

TEST_F(OlderFile, BackFillsVaultDatesNoticeSourcesAndVideoDescriptions) {
  EXPECT_EQ(texts("SELECT cid, media_ts FROM shared_files ORDER BY cid"),
            (std::vector<std::string>{"c1|200", "c2|0", "c3|0"}));
  // 10 comes after 3 because the ids sort as numbers; as text it would follow 1.
  EXPECT_EQ(texts("SELECT id, source FROM notices ORDER BY id"),
            (std::vector<std::string>{"1|network", "2|external", "3|external", "10|external"}));
  // Exactly one description may remain for the video, the one with updated_at 400, and all its
  // columns must come from that same description.
  EXPECT_EQ(texts("SELECT media_cid, hls_manifest, hls_init_cid, hls_segment_cids, updated_at FROM media_hls"),
            (std::vector<std::string>{"vid|new-playlist|new-init|n1,n2|400"}));
}

TEST_F(OlderFile, RaisesLowScoresDropsBadSamplesAndRetiredTables) {
  // 0.06 stays although it is below 0.5: the score that raised rows receive is not the bound that
  // decides which rows are raised.
  EXPECT_EQ(texts("SELECT peer_id, score FROM reputation ORDER BY peer_id"),
            (std::vector<std::string>{"floor|0.5", "high|0.06", "low|0.5"}));
  EXPECT_EQ(texts("SELECT ts FROM power_samples"), (std::vector<std::string>{"3"}));
  // Looks for the index names as well as the tables, since SQLite keeps an index's name when its
  // table is renamed.
  EXPECT_EQ(text("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('storj_refs', 'storj_confirmed', "
                 "'stash_fragments', 'idx_stash_lru', 'idx_stash_shard', 'idx_stash_stored')"),
            "0");
  // The stored fragment has to be there beside the new indexes: retiring the old names must not
  // cost the rows.
  EXPECT_EQ(text("SELECT cid || ':' || size FROM lethe_fragments"), "frag:42");
  EXPECT_EQ(text("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_lethe_lru', 'idx_lethe_shard', "
                 "'idx_lethe_stored')"),
            "3");
  EXPECT_EQ(texts("SELECT addr, seen_at FROM inbox_index_seen"), (std::vector<std::string>{"inbox|77"}));
}

TEST_F(OlderFile, KeysTheBlocklistBySourceAndKeepsItsRows) {
  // pk is 0 for columns outside the primary key and counts from 1 for those in it, so this lists
  // just the key.
  EXPECT_EQ(text("SELECT group_concat(name) FROM pragma_table_info('blocked_hashes') WHERE pk > 0"),
            "hash,hash_type,source");
  EXPECT_EQ(texts("SELECT hash, hash_type, category, source, added_at FROM blocked_hashes ORDER BY hash"),
            (std::vector<std::string>{"aa|sha256|x|remote_blocklist|5", "bb|phash|y|remote_blocklist|6"}));
  // SQLite cannot change a primary key in place, so the rows have to pass through a new table. No
  // table of this name may be left over.
  EXPECT_EQ(text("SELECT COUNT(*) FROM sqlite_master WHERE name = 'blocked_hashes_merged'"), "0");
}

TEST_F(OlderFile, ReplacesTheEarlierVaultFileTrigger) {
  // Clears what is already queued, so the two updates below are judged on their own.
  exec("DELETE FROM acct_changes");
  // A change of the date alone must queue nothing, while the file name further down does count. A
  // trigger already in the file is not replaced by CREATE TRIGGER IF NOT EXISTS, so its earlier
  // form would survive unless it were dropped.
  exec("UPDATE shared_files SET media_ts = 1 WHERE cid = 'c1'");
  EXPECT_EQ(text("SELECT COUNT(*) FROM acct_changes"), "0");
  exec("UPDATE shared_files SET filename = 'f' WHERE cid = 'c1'");
  EXPECT_EQ(texts("SELECT key FROM acct_changes"), (std::vector<std::string>{"vault/file/c1"}));
}

TEST_F(OlderFile, ReopeningChangesNothing) {
  // Indexes that SQLite makes for itself have no SQL text. Without IFNULL their whole line would
  // become NULL and their names would drop out of the comparison.
  auto before = texts("SELECT type || name || IFNULL(sql, '') FROM sqlite_master ORDER BY name");
  auto rows_before = texts("SELECT cid, media_ts, album_id FROM shared_files ORDER BY cid");
  open();
  EXPECT_EQ(texts("SELECT type || name || IFNULL(sql, '') FROM sqlite_master ORDER BY name"), before);
  EXPECT_EQ(texts("SELECT cid, media_ts, album_id FROM shared_files ORDER BY cid"), rows_before);
  // Still a single row, so the back-fill did not add the description a second time.
  EXPECT_EQ(texts("SELECT media_cid FROM media_hls"), (std::vector<std::string>{"vid"}));
}

TEST(OpenStoreMigration, AFailingTableCreationStopsTheOpening) {
  TempFolder temp;
  // The table has the right name but only one column. Creating it only where it is absent leaves
  // it as it is, and the opening then fails on a column it needs.
  write_database(temp / "db", "CREATE TABLE lethe_fragments (cid TEXT PRIMARY KEY);");
  auto store = open_store(temp / "db");
  ASSERT_FALSE(store);
  // The error has to name the missing column, so that the failure can be understood from the
  // message alone.
  EXPECT_NE(store.error().message.find("last_served_at"), std::string::npos) << store.error().message;
}

// ---- network-version reset ----------------------------------------------------------------

constexpr std::array<const char*, 7> kNodeLists = {
    "bootstrap_nodes.txt", "bootstrap_known_alive.txt", "known_peers.txt", "nerve_nodes.txt",
    "pinner_nodes.txt",    "lethe_registry.json",       "peer_filter_v2.done"};

class NetworkReset : public OpenedFile {
 protected:
  // Begins with a new file of the current version. The tests then change its content or version
  // and call open() again, which is the opening under test.
  void SetUp() override { open(); }
  // The lists belong in the account folder, one level above the database's own folder.
  void write_node_lists() {
    for (auto name : kNodeLists) std::ofstream(account() / name) << "x";
  }
  int node_lists_left() {
    int left = 0;
    // exists() adds 1 or 0, so the result runs from 0 to 7.
    for (auto name : kNodeLists) left += std::filesystem::exists(account() / name);
    return left;
  }
  std::string version() { return text("SELECT value FROM config WHERE key = 'network_version'"); }
};

TEST_F(NetworkReset, ANewFileGetsTheCurrentVersion) { EXPECT_EQ(version(), "3"); }

TEST_F(NetworkReset, AnEarlierNetworksContentIsEmptiedButAccountDataStays) {
  // The order matters: the inserts queue keys of their own, such as vault/file/v, so the queue is
  // emptied after them and one entry is planted last. Finding just that entry later, with its time
  // still 5, shows that the reset's deletions queued nothing.
  exec("UPDATE config SET value = '2' WHERE key = 'network_version';"
       "INSERT INTO blocked_events (cid) VALUES ('c');"
       "INSERT INTO groups (id) VALUES ('g');"
       "INSERT INTO shared_files (cid) VALUES ('v');"
       "INSERT INTO shared_albums (id) VALUES ('al');"
       "INSERT INTO group_keys (group_id, key_hex) VALUES ('g', 'k');"
       "INSERT INTO config (key, value) VALUES ('lethe:enabled', 'true');"
       "DELETE FROM acct_changes;"
       "INSERT INTO acct_changes (key, at) VALUES ('inv/x', 5);");
  write_node_lists();
  open();
  // Of these tables only groups, shared_files, shared_albums and blocked_events were given a row
  // above; for the others the count mainly shows that the table exists.
  for (auto table : {"groups", "messages", "directory", "peers", "media_index", "shared_files", "shared_albums",
                     "shared_file_albums", "tombstones", "reports", "likes", "reputation", "global_reputation",
                     "group_stats", "group_sync_state", "lethe_fragments", "blocked_events"}) {
    EXPECT_EQ(text("SELECT COUNT(*) FROM " + std::string(table)), "0") << table;
  }
  EXPECT_EQ(node_lists_left(), 0);
  EXPECT_EQ(version(), "3");
  // The key of group g outlives the row of the group itself.
  EXPECT_EQ(text("SELECT key_hex FROM group_keys"), "k");
  EXPECT_EQ(text("SELECT value FROM config WHERE key = 'lethe:enabled'"), "true");
  // Housekeeping, not the user's deletions: nothing new is queued for the other devices.
  EXPECT_EQ(texts("SELECT key, at FROM acct_changes"), (std::vector<std::string>{"inv/x|5"}));
}

TEST_F(NetworkReset, NodeListsGoFromTheAccountFolderAlsoWhenTheFolderEndsInASeparator) {
  // A row in peers gives the reset something to empty; a file without content may keep its lists.
  exec("UPDATE config SET value = '1' WHERE key = 'network_version'; INSERT INTO peers (peer_id) VALUES ('p');");
  write_node_lists();
  store_.reset();
  // With a separator at the end, parent_path() of the folder is the folder itself and not the
  // account, so the lists would be looked for one level too deep. Calls open_store directly
  // because open() passes no separator.
  auto reopened = open_store(folder().string() + "/");
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ(node_lists_left(), 0);
}

TEST_F(NetworkReset, OnlyTheExactCurrentVersionSkipsTheReset) {
  // "3 " differs from the current version by a space only, so the comparison has to be on the
  // exact text and not on the number it reads as.
  for (const char* stored : {"3 ", "2", ""}) {
    // Needed in each round, since the reset of the round before deleted the row; for the same
    // reason the repeated id does not collide.
    exec("INSERT INTO peers (peer_id) VALUES ('p');");
    {
      // The block releases the writer before open() lets the store go.
      auto writer = store_->lock_writer();
      auto stmt = writer->prepare("INSERT OR REPLACE INTO config (key, value) VALUES ('network_version', ?1)");
      ASSERT_TRUE(stmt && stmt->bind(1, stored) && stmt->execute());
    }
    open();
    EXPECT_EQ(text("SELECT COUNT(*) FROM peers"), "0") << '"' << stored << '"';
    EXPECT_EQ(version(), "3");
  }
  // The last reset stored "3", so this opening finds the current version and must leave both the
  // row and the lists alone.
  exec("INSERT INTO peers (peer_id) VALUES ('p');");
  write_node_lists();
  open();
  EXPECT_EQ(text("SELECT COUNT(*) FROM peers"), "1");
  EXPECT_EQ(node_lists_left(), 7);
}

TEST_F(NetworkReset, AFileWithoutVersionOrContentOnlyGetsTheVersion) {
  // A group key is account data and does not count as network content, so nothing here calls for a
  // reset even though the version is missing.
  exec("DELETE FROM config WHERE key = 'network_version'; INSERT INTO group_keys (group_id, key_hex) VALUES ('g', 'k');");
  write_node_lists();
  open();
  EXPECT_EQ(version(), "3");
  EXPECT_EQ(node_lists_left(), 7);
  EXPECT_EQ(text("SELECT COUNT(*) FROM group_keys"), "1");
}

TEST_F(NetworkReset, AResetThatFailsWritesNoVersionAndIsRetried) {
  // The trigger refuses the deletion of any like, which makes the reset fail at that table.
  exec("UPDATE config SET value = '2' WHERE key = 'network_version';"
       "INSERT INTO peers (peer_id) VALUES ('p');"
       "INSERT INTO likes (id, message_id, group_id, voter_peer_id) VALUES ('l', 'm', 'g', 'v');"
       "CREATE TRIGGER refuse_like_delete BEFORE DELETE ON likes BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // open() asserts success, so a failed reset does not stop the store from opening.
  open();
  // The old version has to stay: with "3" written, the next opening would skip the reset and the
  // old content would remain.
  EXPECT_EQ(version(), "2");
  EXPECT_EQ(text("SELECT COUNT(*) FROM peers"), "1") << "rolled back with the failing delete";
  exec("DROP TRIGGER refuse_like_delete");
  open();
  EXPECT_EQ(version(), "3");
  // The two counts are texts placed side by side, not added: "0" and "0" give "00".
  EXPECT_EQ(text("SELECT COUNT(*) FROM peers") + text("SELECT COUNT(*) FROM likes"), "00");
}

}  // namespace
}  // namespace corvetail::core
