// The shape of a newly created "corvetail.db": every table with its columns in order, the
// indexes, defaults and keys that operations rely on.
#include <gtest/gtest.h>

#include <set>

#include "core/store/sqlite/sqlite_store.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

// Compares the schema of a store with lists written out here, then checks by inserting rows the
// rules that a list of names can't show: defaults, keys, id reuse and a partial index. The names
// come from SQLite's own catalogue through a pooled read connection, while test rows go in through
// the writer lock. Both helpers that read names and the one that writes give their connection back
// on return, so calls can follow one another in a test. The row checks count on tables that start
// empty, since their queries mostly have no filter. A schema change has to be matched in the lists
// here.
class SchemaTest : public StoreTest {
 protected:
  std::string columns_of(const std::string& table) {
    auto reader = store().acquire_read_connection();
    auto stmt = reader->prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    EXPECT_TRUE(stmt && stmt->bind(1, table));
    auto names = stmt->query_rows([](const Statement& row) { return row.column_text(0); });
    std::string joined;
    // The comma goes in front of each name but the first: "key", then ",value", gives "key,value",
    // with no trailing comma to trim.
    for (const auto& name : *names) joined += (joined.empty() ? "" : ",") + name;
    return joined;
  }

  std::set<std::string> names_of(std::string_view type) {
    auto reader = store().acquire_read_connection();
    // Names starting with sqlite_ are reserved for SQLite itself. The filter drops
    // sqlite_sequence, which it creates for AUTOINCREMENT, and the sqlite_autoindex_ entries
    // behind PRIMARY KEY and UNIQUE constraints.
    auto stmt = reader->prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
    EXPECT_TRUE(stmt && stmt->bind(1, type));
    auto names = stmt->query_rows([](const Statement& row) { return row.column_text(0); });
    return {names->begin(), names->end()};
  }

  // Runs one statement under the writer lock and hands back the error of preparing or of executing
  // it, so a test can expect a refusal as well as a success. The lock is held until the statement
  // has finished and is released on return. No transaction is opened here, so a successful insert
  // is committed by itself.
  Result<std::int64_t> run(std::string_view sql) {
    auto writer = store().lock_writer();
    auto stmt = writer->prepare(sql);
    if (!stmt) return tl::unexpected(stmt.error());
    return stmt->execute();
  }
};

TEST_F(SchemaTest, EveryTableHasItsColumnsInOrder) {
  // Column names are joined by commas without spaces, exactly as columns_of builds them. Long
  // lists are adjacent literals that the compiler glues together, so each piece but the last must
  // end in a comma or two names would run into one.
  const std::vector<std::pair<std::string, std::string>> tables = {
      {"config", "key,value"},
      {"groups",
       "id,name,description,avatar_cid,creator_peer_id,created_at,topic_ids,tags,member_count,creator_name,"
       "created_at_ns,name_at_creation"},
      {"directory",
       "id,name,description,avatar_cid,creator_peer_id,created_at,topic_ids,tags,member_count,creator_name,"
       "sealed_body,key_version,sealed_at,publisher,signature,created_at_ns,name_at_creation"},
      {"directory_media_stats", "group_id,photo_count,video_count,media_new_7d,updated_at"},
      {"messages",
       "id,group_id,sender_peer_id,sender_name,timestamp,text,reply_to_id,media_cid,media_type,media_filename,"
       "media_size,media_width,media_height,thumb_cid,reshare_of_msg_id,thumb_data,hls_manifest,hls_init_cid,"
       "hls_segment_cids,media_enc,media_key,hls_init_key,hls_segment_keys,enc_body,seal,wire_sender,thumb_key,arrival_seq,"
       "writer_order"},
      {"message_contenders", "group_id,id,digest,wire,arrived_at"},
      {"group_keys", "group_id,key_hex,key_version,created_at"},
      {"key_events", "group_id,key_version,created_by,recipient,eph_pub,nonce,sealed,timestamp,signature"},
      {"group_stats", "group_id,message_count,total_size"},
      {"group_sync_state", "group_id,full_history_synced"},
      {"group_members", "group_id,account,seen_at,tied,joined_at,left_at"},
      {"group_key_proofs", "group_id,peer,key_version,proved_at,arrival"},
      {"member_leaves", "group_id,account,left_at,signature,counted"},
      {"group_deletions", "group_id,creator,signed_at,signature,kept_at,created_at_ns,name_at_creation"},
      {"group_gone_notices", "group_id,name,unsent"},
      {"archived_groups", "group_id,requested_by,requested_at"},
      {"saved_invitations",
       "group_id,name,description,key_hex,key_version,signed_by,timestamp,signature,added_at,creator,created_at,"
       "members,videos,photos,creator_peer_id,created_at_ns,name_at_creation"},
      {"peers", "peer_id,addrs_json"},
      {"direct_chats",
       "chat_id,peer,peer_pseudo,my_pseudo,name,state,via,via_group_id,via_group_name,verified,key_version,"
       "created_at,created_by_me"},
      {"chat_requests",
       "chat_id,requester_peer,requester_name,requester_pseudo,chat_key,key_version,via,via_group_id,"
       "via_group_name,via_token,preview_kind,preview_text,preview_thumb,created_at,received_at,status,node_items"},
      {"chat_blocked", "peer,name,blocked_at"},
      {"chat_links", "token,n,kind,created_at,expires_at,used,revoked"},
      {"pchat_outbox", "id,kind,addr,blob,created_at,attempts,next_try_at,acked"},
      {"acct_state", "key,lamport,device,wall_s,deleted,value"},
      {"acct_changes", "key,at"},
      {"acct_inflight", "key"},
      {"acct_apply_pending", "key,at"},
      {"acct_foreign", "key,account"},
      {"media_index", "cid,relative_path"},
      {"media_keys", "cid,key_hex,plain_sha256,scheme"},
      {"media_hls", "media_cid,hls_manifest,hls_init_cid,hls_segment_cids,updated_at"},
      {"thumb_misses", "cid,asked_at"},
      {"shared_files",
       "cid,filename,mime_type,size,added_at,album_id,origin_group_id,is_own_media,media_ts,thumb_cid"},
      {"shared_albums",
       "id,name,created_at,parent_id,live_kind,live_pubkey,live_d,live_ver,live_cid,live_ts,live_origin_group"},
      {"shared_file_albums", "cid,album_id,added_at"},
      {"album_card_changes", "seq,key"},
      {"composer_drafts", "group_id,text,typed_at"},
      {"sent_texts", "send_id,group_id,message_id,sent_at"},
      {"reputation",
       "group_id,peer_id,score,media_sent,media_reported,reports_made,reports_validated,reports_unfounded,"
       "first_seen,last_active"},
      {"global_reputation", "peer_id,global_score,groups_active,last_updated"},
      {"reports", "id,message_id,group_id,reporter_peer_id,reporter_score,reason,timestamp,signature"},
      {"likes", "id,message_id,group_id,voter_peer_id,voter_score,timestamp,signature,member_proof"},
      {"tombstones", "message_id,group_id,weighted_report_sum,hidden_at"},
      {"blocked_hashes", "hash,hash_type,category,source,added_at"},
      {"blocked_events", "id,cid,hash_matched,hash_type,category,source_context,blocked_at"},
      {"notices", "id,cid,kind,contact,detail,received_at,status,acted_at,source"},
      {"compliance_log", "id,ts,event,cid,actor,detail"},
      {"hist_known_absent", "group_id,id,stamp,reason,at"},
      {"message_deletions", "group_id,message_id,sender,media_cid,timestamp,signature,source,relay"},
      {"hist_excess", "group_id,device,stamp,id"},
      {"hist_excess_pairs", "group_id,device,used_at"},
      {"nerve_outbox", "msg_id,group_id,envelope,attempts,created_at,last_attempt"},
      {"nerve_client_backfill", "group_id,peer_id,done_at"},
      {"live_outbox", "msg_id,group_id,envelope,created_at"},
      {"live_given_up", "msg_id,group_id,word,given_up_at"},
      {"kept_from_background", "cid,kept_at,cause"},
      {"lethe_fragments", "cid,mime_type,size,stored_at,last_served_at,hit_count,shard_prefix,shard_bits"},
      {"lethe_confirmations", "peer_id,cid,last_confirmed"},
      {"lethe_retractions", "cid,by_peer,message_id,group_id,signal,verified,retracted_at"},
      {"power_samples", "ts,watts"},
      {"inbox_items", "addr,id,ts,blob"},
      {"inbox_delivery", "addr,blob,updated_at,owner_ts"},
      {"inbox_index", "addr,version,blob,updated_at"},
      {"inbox_index_seen", "addr,seen_at"},
      {"contact_slots", "k,owner_pk,blob,updated_at,owner_ts"},
  };
  std::set<std::string> expected_tables;
  for (const auto& [table, columns] : tables) {
    // A table missing from the database shows up here as an empty string against its list, and the
    // message names it.
    EXPECT_EQ(columns_of(table), columns) << table;
    expected_tables.insert(table);
  }
  expected_tables.insert("sqlite_sequence");
  auto actual = names_of("table");
  // names_of leaves this name out, so it is added to match the expected set.
  actual.insert("sqlite_sequence");
  // The loop above looks up only listed tables; this comparison also catches a table that exists
  // but is not listed.
  EXPECT_EQ(actual, expected_tables);
}

TEST_F(SchemaTest, IndexesAreThoseListedAndTheRetiredOneIsGone) {
  // Only names are compared here, so an index left over from an older schema fails the test as an
  // extra entry. The condition of the partial index is checked in the last test.
  const std::set<std::string> expected = {
      "idx_messages_group_ts", "idx_messages_group_display", "idx_messages_media", "idx_messages_sender_media",
      "idx_messages_sender_media_cover_v2", "idx_messages_media_ts", "idx_messages_group_writer", "idx_direct_chats_peer", "idx_chat_requests_peer", "idx_chat_requests_status",
      "idx_shared_albums_live_addr", "idx_shared_file_albums_album", "idx_reports_message", "idx_reports_timestamp",
      "idx_likes_message", "idx_likes_timestamp", "idx_likes_voter", "idx_notices_cid", "idx_notices_status",
      "idx_compliance_log_ts", "idx_hist_known_absent_expiring", "idx_message_deletions_time", "idx_hist_excess_pairs_used",
      "idx_nerve_outbox_created", "idx_lethe_lru", "idx_lethe_shard", "idx_lethe_stored", "idx_lethe_conf_cid",
      "idx_lethe_retr_verified", "idx_inbox_items_addr_ts", "idx_inbox_index_seen_at", "idx_sent_texts_sent_at"};
  std::set<std::string> actual;
  for (const auto& name : names_of("index")) {
    if (!name.starts_with("sqlite_autoindex")) actual.insert(name);
  }
  EXPECT_EQ(actual, expected);
}

TEST_F(SchemaTest, AMessageNamingOnlyItsKeysGetsEveryDefault) {
  ASSERT_TRUE(run("INSERT INTO messages (id, group_id) VALUES ('m', 'g')"));
  // One sum covers nine columns. In SQL a NULL term makes the whole sum NULL, so a column left
  // without a default can't pass as a zero inside it.
  EXPECT_EQ(scalar("SELECT length(sender_peer_id) + length(text) + timestamp + media_size + media_enc + "
                   "length(thumb_data) + length(enc_body) + length(seal) + length(thumb_key) FROM messages"),
            0);
  // An empty blob and an empty text both have length 0, yet SQLite doesn't treat them as equal, so
  // the sum can't tell them apart and the type is checked separately.
  EXPECT_EQ(scalar("SELECT typeof(sender_peer_id) = 'blob' AND typeof(thumb_key) = 'text' FROM messages"), 1);
  EXPECT_FALSE(run("INSERT INTO messages (id, group_id) VALUES ('m', 'g')")) << "primary key (group_id, id)";
  // The same id is accepted in another group, because the key is the pair. This leaves two rows in
  // the table, so the unfiltered queries above have to come first.
  EXPECT_TRUE(run("INSERT INTO messages (id, group_id) VALUES ('m', 'other')"));
}

TEST_F(SchemaTest, KeyEventsNeedTheirWrapButNotASignature) {
  // This leaves out both eph_pub and signature. The next insert differs only by adding eph_pub and
  // succeeds, which shows that the missing eph_pub caused the refusal.
  EXPECT_FALSE(run("INSERT INTO key_events (group_id, key_version, created_by, recipient, nonce, sealed, timestamp) "
                   "VALUES ('g', 1, x'01', x'02', x'03', x'04', 5)"));
  ASSERT_TRUE(run("INSERT INTO key_events (group_id, key_version, created_by, recipient, eph_pub, nonce, sealed, "
                  "timestamp) VALUES ('g', 1, x'01', x'02', x'05', x'03', x'04', 5)"));
  // The omitted signature is stored as an empty blob. A NULL would have typeof 'null' and no
  // length.
  EXPECT_EQ(scalar("SELECT typeof(signature) = 'blob' AND length(signature) = 0 FROM key_events"), 1);
}

// Without AUTOINCREMENT, SQLite picks the largest rowid present plus one, so an emptied table
// would start again at 1. With it, the highest id ever given is remembered in sqlite_sequence and
// survives the delete.
TEST_F(SchemaTest, AutoincrementIdsAreNeverReused) {
  for (const auto& [insert, table, column] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"INSERT INTO pchat_outbox (addr) VALUES ('a')", "pchat_outbox", "id"},
           {"INSERT INTO album_card_changes (key) VALUES ('k')", "album_card_changes", "seq"}}) {
    // These take ids 1, 2 and 3. The repeated 'a' and 'k' also show that neither column is unique.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(insert));
    ASSERT_TRUE(run("DELETE FROM " + table));
    ASSERT_TRUE(run(insert));
    // A single row is left, so no filter is needed. Its id is 4, where a reused id would be 1.
    EXPECT_EQ(scalar("SELECT " + column + " FROM " + table), 4) << table;
  }
}

TEST_F(SchemaTest, OnlyExpiringAbsenceRowsAreInTheExpiryIndex) {
  // Row a has reason 4 and row b has reason 1; both have the same time, so only the reason
  // separates them.
  ASSERT_TRUE(run("INSERT INTO hist_known_absent (group_id, id, stamp, reason, at) VALUES "
                  "('g', 'a', 1, 4, 10), ('g', 'b', 1, 1, 10)"));
  // INDEXED BY makes the statement fail to prepare if the index can't serve it. A partial index
  // qualifies only when the query's WHERE implies the index's own condition, so reason != 4 must
  // be repeated here. Row b is the one counted.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hist_known_absent INDEXED BY idx_hist_known_absent_expiring "
                   "WHERE reason != 4 AND at >= 0"),
            1);
  // sqlite_master keeps the text of the CREATE INDEX statement. The pattern has no % at its end,
  // so the statement must finish with this condition: a further AND term, or the same test written
  // with <>, would fail.
  EXPECT_EQ(scalar("SELECT sql LIKE '%WHERE reason != 4' FROM sqlite_master "
                   "WHERE name = 'idx_hist_known_absent_expiring'"),
            1);
}

}  // namespace
}  // namespace corvetail::core::testing
