// Tables and indexes of "corvetail.db". Columns that later versions added are left out of the
// creations here and arrive through the column migrations, so a new file and a migrated one end
// with the same columns in the same order.
#include "core/store/sqlite/schema.hpp"

namespace corvetail::core::schema {

// Has to run early in an opening: the idx_messages_group_writer index of kMemberLeaves and the
// group trigger of kComposerDrafts name tables created here, and that index also reads
// `messages.seal`, a column missing from this creation. Replaying the batch leaves an existing
// table as it is, so a column written only here would not reach an older file. Message ids are
// unique within a group, not across groups. The partial indexes hold only rows with media, and
// SQLite uses them only when a query's own conditions include media_cid != ''. The old covering
// index is dropped because IF NOT EXISTS could not change its columns under the same name.
const char* const kMainTables = R"sql(
CREATE TABLE IF NOT EXISTS groups (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  avatar_cid TEXT NOT NULL DEFAULT '',
  creator_peer_id BLOB NOT NULL DEFAULT x'',
  created_at INTEGER NOT NULL DEFAULT 0,
  topic_ids TEXT NOT NULL DEFAULT '[]',
  tags TEXT NOT NULL DEFAULT '[]',
  member_count INTEGER NOT NULL DEFAULT 0,
  creator_name TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS messages (
  id TEXT NOT NULL,
  group_id TEXT NOT NULL,
  sender_peer_id BLOB NOT NULL DEFAULT x'',
  sender_name TEXT NOT NULL DEFAULT '',
  timestamp INTEGER NOT NULL DEFAULT 0,
  text TEXT NOT NULL DEFAULT '',
  reply_to_id TEXT NOT NULL DEFAULT '',
  media_cid TEXT NOT NULL DEFAULT '',
  media_type TEXT NOT NULL DEFAULT '',
  media_filename TEXT NOT NULL DEFAULT '',
  media_size INTEGER NOT NULL DEFAULT 0,
  media_width INTEGER NOT NULL DEFAULT 0,
  media_height INTEGER NOT NULL DEFAULT 0,
  thumb_cid TEXT NOT NULL DEFAULT '',
  reshare_of_msg_id TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (group_id, id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_messages_group_ts ON messages(group_id, timestamp);
CREATE INDEX IF NOT EXISTS idx_messages_media ON messages(media_cid) WHERE media_cid != '';
CREATE INDEX IF NOT EXISTS idx_messages_sender_media ON messages(sender_peer_id) WHERE media_cid != '';
CREATE INDEX IF NOT EXISTS idx_messages_sender_media_cover_v2 ON messages(sender_peer_id, media_cid, media_type, media_size, media_filename, group_id, timestamp) WHERE media_cid != '';
DROP INDEX IF EXISTS idx_messages_sender_media_cover;
CREATE INDEX IF NOT EXISTS idx_messages_media_ts ON messages(media_cid, timestamp) WHERE media_cid != '';
CREATE TABLE IF NOT EXISTS directory (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  avatar_cid TEXT NOT NULL DEFAULT '',
  creator_peer_id BLOB NOT NULL DEFAULT x'',
  created_at INTEGER NOT NULL DEFAULT 0,
  topic_ids TEXT NOT NULL DEFAULT '[]',
  tags TEXT NOT NULL DEFAULT '[]',
  member_count INTEGER NOT NULL DEFAULT 0,
  creator_name TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS directory_media_stats (
  group_id TEXT PRIMARY KEY,
  photo_count INTEGER NOT NULL DEFAULT 0,
  video_count INTEGER NOT NULL DEFAULT 0,
  media_new_7d INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS peers (
  peer_id TEXT PRIMARY KEY,
  addrs_json TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS media_index (
  cid TEXT PRIMARY KEY,
  relative_path TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS thumb_misses (
  cid TEXT PRIMARY KEY,
  asked_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS config (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS shared_files (
  cid TEXT PRIMARY KEY,
  filename TEXT NOT NULL DEFAULT '',
  mime_type TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT 0,
  added_at INTEGER NOT NULL DEFAULT 0,
  album_id TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS shared_albums (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL DEFAULT 0,
  parent_id TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS shared_file_albums (
  cid TEXT NOT NULL,
  album_id TEXT NOT NULL,
  added_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (cid, album_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_shared_file_albums_album ON shared_file_albums(album_id);
CREATE TABLE IF NOT EXISTS reputation (
  group_id TEXT NOT NULL,
  peer_id TEXT NOT NULL,
  score REAL NOT NULL DEFAULT 0.05,
  media_sent INTEGER NOT NULL DEFAULT 0,
  media_reported INTEGER NOT NULL DEFAULT 0,
  reports_made INTEGER NOT NULL DEFAULT 0,
  reports_validated INTEGER NOT NULL DEFAULT 0,
  reports_unfounded INTEGER NOT NULL DEFAULT 0,
  first_seen INTEGER NOT NULL DEFAULT 0,
  last_active INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (group_id, peer_id)
);
CREATE TABLE IF NOT EXISTS global_reputation (
  peer_id TEXT PRIMARY KEY,
  global_score REAL NOT NULL DEFAULT 0.05,
  groups_active INTEGER NOT NULL DEFAULT 0,
  last_updated INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS reports (
  id TEXT PRIMARY KEY,
  message_id TEXT NOT NULL,
  group_id TEXT NOT NULL,
  reporter_peer_id TEXT NOT NULL,
  reporter_score REAL NOT NULL DEFAULT 0.0,
  reason TEXT NOT NULL DEFAULT '',
  timestamp INTEGER NOT NULL DEFAULT 0,
  signature BLOB NOT NULL DEFAULT x''
);
CREATE INDEX IF NOT EXISTS idx_reports_message ON reports(group_id, message_id);
CREATE INDEX IF NOT EXISTS idx_reports_timestamp ON reports(group_id, timestamp);
CREATE TABLE IF NOT EXISTS likes (
  id TEXT PRIMARY KEY,
  message_id TEXT NOT NULL,
  group_id TEXT NOT NULL,
  voter_peer_id TEXT NOT NULL,
  voter_score REAL NOT NULL DEFAULT 0.0,
  timestamp INTEGER NOT NULL DEFAULT 0,
  signature BLOB NOT NULL DEFAULT x''
);
CREATE INDEX IF NOT EXISTS idx_likes_message ON likes(group_id, message_id);
CREATE INDEX IF NOT EXISTS idx_likes_timestamp ON likes(group_id, timestamp);
CREATE INDEX IF NOT EXISTS idx_likes_voter ON likes(group_id, voter_peer_id);
CREATE TABLE IF NOT EXISTS tombstones (
  message_id TEXT NOT NULL,
  group_id TEXT NOT NULL,
  weighted_report_sum REAL NOT NULL DEFAULT 0.0,
  hidden_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (group_id, message_id)
);
CREATE TABLE IF NOT EXISTS blocked_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  cid TEXT NOT NULL DEFAULT '',
  hash_matched TEXT NOT NULL DEFAULT '',
  hash_type TEXT NOT NULL DEFAULT 'sha256',
  category TEXT NOT NULL DEFAULT '',
  source_context TEXT NOT NULL DEFAULT '',
  blocked_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS notices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  cid TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'notice',
  contact TEXT NOT NULL DEFAULT '',
  detail TEXT NOT NULL DEFAULT '',
  received_at INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'open',
  acted_at INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT 'external'
);
CREATE INDEX IF NOT EXISTS idx_notices_cid ON notices(cid);
CREATE INDEX IF NOT EXISTS idx_notices_status ON notices(status);
CREATE TABLE IF NOT EXISTS compliance_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ts INTEGER NOT NULL DEFAULT 0,
  event TEXT NOT NULL,
  cid TEXT NOT NULL DEFAULT '',
  actor TEXT NOT NULL DEFAULT '',
  detail TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_compliance_log_ts ON compliance_log(ts);
CREATE TABLE IF NOT EXISTS archived_groups (
  group_id TEXT PRIMARY KEY,
  requested_by TEXT NOT NULL DEFAULT '',
  requested_at INTEGER NOT NULL DEFAULT 0
);
)sql";

// Each source's entries apart: a source's next list replaces its own entries only.
const char* const kBlockedHashes = R"sql(
CREATE TABLE IF NOT EXISTS blocked_hashes (
  hash TEXT NOT NULL,
  hash_type TEXT NOT NULL DEFAULT 'sha256',
  category TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '',
  added_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (hash, hash_type, source)
);
)sql";

// The four-part key gives each recipient a row of its own and keeps two creators' events for the
// same version apart. If one creator issues version 2 to three recipients, that makes three rows,
// and a repeat for one of them conflicts instead of adding a fourth. Rows are stored in key order,
// so all events of one group and version lie together. Apart from the signature, an insert has to
// supply every column.
const char* const kKeyEvents = R"sql(
CREATE TABLE IF NOT EXISTS key_events (
  group_id TEXT NOT NULL,
  key_version INTEGER NOT NULL,
  created_by BLOB NOT NULL,
  recipient BLOB NOT NULL,
  eph_pub BLOB NOT NULL,
  nonce BLOB NOT NULL,
  sealed BLOB NOT NULL,
  timestamp INTEGER NOT NULL,
  signature BLOB NOT NULL DEFAULT x'',
  PRIMARY KEY (group_id, key_version, created_by, recipient)
) WITHOUT ROWID;
)sql";

// Holds one key per group, since the group alone is the primary key: storing version 2 means
// overwriting the row that held version 1, and the earlier key is then gone from this table.
// `key_events` differs in that it keeps the versions as separate rows.
const char* const kGroupKeys = R"sql(
CREATE TABLE IF NOT EXISTS group_keys (
  group_id TEXT PRIMARY KEY,
  key_hex TEXT NOT NULL,
  key_version INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL DEFAULT 0
);
)sql";

// One invitation per group; a second for the same group conflicts with the first. The last five
// columns may be NULL and have no default, so an insert that omits them records "not given", which
// stays distinct from a stated 0 members or 0 videos. Code that reads them has to test for NULL
// before taking a number. The columns before them turn an omitted value into '' or a number,
// except `key_hex`, which has to be supplied.
const char* const kSavedInvitations = R"sql(
CREATE TABLE IF NOT EXISTS saved_invitations (
  group_id TEXT PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  key_hex TEXT NOT NULL,
  key_version INTEGER NOT NULL DEFAULT 1,
  signed_by TEXT NOT NULL DEFAULT '',
  timestamp INTEGER NOT NULL DEFAULT 0,
  signature TEXT NOT NULL DEFAULT '',
  added_at INTEGER NOT NULL DEFAULT 0,
  creator TEXT,
  created_at INTEGER,
  members INTEGER,
  videos INTEGER,
  photos INTEGER
);
)sql";

// Keyed by cid with no group column, so media posted to two groups under one cid shares a single
// row and a single key. An entry without `key_hex` is refused, while an omitted plaintext hash is
// stored as '' and an omitted scheme as 1.
const char* const kMediaKeys = R"sql(
CREATE TABLE IF NOT EXISTS media_keys (
  cid TEXT PRIMARY KEY,
  key_hex TEXT NOT NULL,
  plain_sha256 TEXT NOT NULL DEFAULT '',
  scheme INTEGER NOT NULL DEFAULT 1
);
)sql";

// A key-value table in which each value carries the counter and device that wrote it. Neither has
// a default, so a write that leaves one out fails. The table compares nothing itself: an upsert
// replaces a row with lamport 9 by one with lamport 5 unless the statement checks first. The
// `deleted` flag allows a removed key to keep its row, with its lamport and device still there to
// compare against, so a reader has to look at the flag and not just at whether a row exists.
const char* const kAcctState = R"sql(
CREATE TABLE IF NOT EXISTS acct_state (
  key TEXT PRIMARY KEY,
  lamport INTEGER NOT NULL,
  device INTEGER NOT NULL,
  wall_s INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  value BLOB NOT NULL DEFAULT x''
) WITHOUT ROWID;
)sql";

// No column has a default, so an entry is written whole or refused, and a reader never meets a
// manifest without its init and segment cids. The segments share one text column: finding the
// media that a given segment belongs to means searching that text, as no index covers it.
const char* const kMediaHls = R"sql(
CREATE TABLE IF NOT EXISTS media_hls (
  media_cid TEXT PRIMARY KEY,
  hls_manifest TEXT NOT NULL,
  hls_init_cid TEXT NOT NULL,
  hls_segment_cids TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

// Totals stored per group instead of being summed from `messages` at each read. Nothing in this
// batch keeps them in step, so code that adds or removes messages has to account for them. A group
// with no row has no recorded totals, which is not the same as a row holding 0 and 0.
const char* const kGroupStats = R"sql(
CREATE TABLE IF NOT EXISTS group_stats (
  group_id TEXT PRIMARY KEY,
  message_count INTEGER NOT NULL DEFAULT 0,
  total_size INTEGER NOT NULL DEFAULT 0
);
)sql";

// Kept apart from `groups` and tied to it only by the id, without a foreign key. A REPLACE of the
// group's row therefore leaves the flag as it was, and deleting the group does not by itself
// remove it. A group with no row here reads as nothing found, not as 0, so a query has to cover
// both.
const char* const kGroupSyncState = R"sql(
CREATE TABLE IF NOT EXISTS group_sync_state (
  group_id TEXT PRIMARY KEY,
  full_history_synced INTEGER NOT NULL DEFAULT 0
);
)sql";

// The accounts seen as members of each group (core/store/group_members.hpp).
const char* const kGroupMembers = R"sql(
CREATE TABLE IF NOT EXISTS group_members (
  group_id TEXT NOT NULL,
  account TEXT NOT NULL,
  seen_at INTEGER NOT NULL DEFAULT 0,
  tied INTEGER NOT NULL DEFAULT 0,
  joined_at INTEGER NOT NULL DEFAULT 0,
  left_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (group_id, account)
) WITHOUT ROWID;
)sql";

// The signed leaves of groups' members passed on to those who were away (core/store/member_leaves.hpp).
const char* const kMemberLeaves = R"sql(
CREATE TABLE IF NOT EXISTS member_leaves (
  group_id TEXT NOT NULL,
  account TEXT NOT NULL,
  left_at INTEGER NOT NULL,
  signature BLOB NOT NULL,
  counted INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (group_id, account)
) WITHOUT ROWID;
-- The signed rows of each group by writer and time: whether a leaver wrote after its leave, and
-- whether a person wrote a row that proves it a member, are a few steps rather than a walk
-- through the group's rows (core/store/group_members.hpp).
CREATE INDEX IF NOT EXISTS idx_messages_group_writer ON messages(group_id, sender_peer_id, timestamp)
  WHERE length(seal) > 0;
)sql";

// The creators' deletions of groups this node took, kept after the groups went for those who were
// away (core/store/group_deletions.hpp).
const char* const kGroupDeletions = R"sql(
CREATE TABLE IF NOT EXISTS group_deletions (
  group_id TEXT PRIMARY KEY NOT NULL,
  creator BLOB NOT NULL,
  signed_at INTEGER NOT NULL,
  signature BLOB NOT NULL,
  kept_at INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

// What the person is still to be told of the groups their creators deleted here
// (core/store/group_gone_notices.hpp); the row id keeps the order they came in.
const char* const kGroupGoneNotices = R"sql(
CREATE TABLE IF NOT EXISTS group_gone_notices (
  group_id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  unsent INTEGER NOT NULL
);
)sql";

// The peers that proved they hold each group's key (core/store/group_key_proofs.hpp).
const char* const kGroupKeyProofs = R"sql(
CREATE TABLE IF NOT EXISTS group_key_proofs (
  group_id TEXT NOT NULL,
  peer TEXT NOT NULL,
  key_version INTEGER NOT NULL,
  proved_at INTEGER NOT NULL,
  arrival INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (group_id, peer)
) WITHOUT ROWID;
)sql";

// A row's presence is the mark that the pair is done, and `done_at` has no default, so the mark
// cannot be made without its time. Each peer is marked per group: a peer done in one group still
// has no row for another. The key starts with the group, so looking up a peer alone gets no direct
// help from it.
const char* const kNerveClientBackfill = R"sql(
CREATE TABLE IF NOT EXISTS nerve_client_backfill (
  group_id TEXT NOT NULL,
  peer_id TEXT NOT NULL,
  done_at INTEGER NOT NULL,
  PRIMARY KEY (group_id, peer_id)
);
)sql";

// One row per message, so an id has a single reason at a time; recording another means updating
// the row or replacing it. `stamp` and `at` are separate times, and the expiry index is ordered by
// `at`, so changing `at` moves the row's place in that order. All columns are required.
const char* const kHistKnownAbsent = R"sql(
CREATE TABLE IF NOT EXISTS hist_known_absent (
  group_id TEXT NOT NULL,
  id TEXT NOT NULL,
  stamp INTEGER NOT NULL,
  reason INTEGER NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (group_id, id)
) WITHOUT ROWID;
)sql";

// Signed withdrawals of group messages (core/store/message_deletions.hpp).
const char* const kMessageDeletions = R"sql(
CREATE TABLE IF NOT EXISTS message_deletions (
  group_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  sender BLOB NOT NULL,
  media_cid TEXT NOT NULL DEFAULT '',
  timestamp INTEGER NOT NULL,
  signature BLOB NOT NULL,
  source BLOB NOT NULL DEFAULT x'',
  relay BLOB NOT NULL DEFAULT x'',
  PRIMARY KEY (group_id, message_id, sender)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_message_deletions_time ON message_deletions(group_id, timestamp);
)sql";

// Leaves rows with reason 4 out, so a search by age never steps over them. With rows at 100
// (reason 1), 200 (reason 4) and 300 (reason 2), a search for at < 250 meets just the first. The
// query has to repeat reason != 4 for SQLite to use the index, since otherwise it could miss rows.
// Updating a row's reason to 4 takes it out of the index. Its entries carry the table's key, which
// leads straight to the row to delete.
const char* const kHistKnownAbsentIndex =
    "CREATE INDEX IF NOT EXISTS idx_hist_known_absent_expiring ON hist_known_absent(at) WHERE reason != 4;";

// In `hist_excess` all the columns form the key, so a row is simply present or absent and a repeat
// conflicts. Within one group and device the rows lie by stamp, then id, and can be read in that
// order without sorting. `hist_excess_pairs` holds one row per group and device, and its index
// finds the pairs unused for longest. No foreign key joins the two, so dropping a pair takes a
// delete in each table; in the first, the two columns are the start of the key and select one
// contiguous run.
const char* const kHistExcess = R"sql(
CREATE TABLE IF NOT EXISTS hist_excess (
  group_id TEXT NOT NULL,
  device TEXT NOT NULL,
  stamp INTEGER NOT NULL,
  id TEXT NOT NULL,
  PRIMARY KEY (group_id, device, stamp, id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS hist_excess_pairs (
  group_id TEXT NOT NULL,
  device TEXT NOT NULL,
  used_at INTEGER NOT NULL,
  PRIMARY KEY (group_id, device)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_hist_excess_pairs_used ON hist_excess_pairs(used_at);
)sql";

// Each of the three indexes serves a different walk: by last serving, by shard and by age. A
// fragment inserted without `last_served_at` gets 0 and so sorts before any that has been served:
// one stored at 500 and never served comes ahead of one last served at 100. If eviction should
// spare new fragments, the insert has to set that time or the query has to look at `stored_at` as
// well.
const char* const kLetheFragments = R"sql(
CREATE TABLE IF NOT EXISTS lethe_fragments (
  cid TEXT PRIMARY KEY,
  mime_type TEXT NOT NULL DEFAULT 'application/octet-stream',
  size INTEGER NOT NULL DEFAULT 0,
  stored_at INTEGER NOT NULL DEFAULT 0,
  last_served_at INTEGER NOT NULL DEFAULT 0,
  hit_count INTEGER NOT NULL DEFAULT 0,
  shard_prefix TEXT NOT NULL DEFAULT '',
  shard_bits INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_lethe_lru ON lethe_fragments(last_served_at);
CREATE INDEX IF NOT EXISTS idx_lethe_shard ON lethe_fragments(shard_prefix);
CREATE INDEX IF NOT EXISTS idx_lethe_stored ON lethe_fragments(stored_at);
)sql";

// An INTEGER PRIMARY KEY is SQLite's row id itself, so samples lie in time order and a range of
// times is read without a further index. Two samples with the same `ts` conflict. A NULL `ts` is
// not refused: SQLite assigns a number in its place, so the caller has to bind a real time.
const char* const kPowerSamples = R"sql(
CREATE TABLE IF NOT EXISTS power_samples (
  ts INTEGER PRIMARY KEY,
  watts REAL NOT NULL
);
)sql";

// The key answers which cids a peer has confirmed; the index on cid answers the reverse, which
// peers confirmed a cid. Three peers confirming one cid make three rows, while the same peer
// confirming again can only refresh `last_confirmed`, so counting rows for a cid counts distinct
// peers.
const char* const kLetheConfirmations = R"sql(
CREATE TABLE IF NOT EXISTS lethe_confirmations (
  peer_id TEXT NOT NULL,
  cid TEXT NOT NULL,
  last_confirmed INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (peer_id, cid)
);
CREATE INDEX IF NOT EXISTS idx_lethe_conf_cid ON lethe_confirmations(cid);
)sql";

// Retractions of one cid by different peers stand side by side, but a peer has one row per cid: if
// it retracts the same cid for a second message, that conflicts with the first, whatever
// `message_id` says. `verified` defaults to 1, so code storing a retraction it has not yet checked
// has to write 0 explicitly.
const char* const kLetheRetractions = R"sql(
CREATE TABLE IF NOT EXISTS lethe_retractions (
  cid TEXT NOT NULL,
  by_peer BLOB NOT NULL,
  message_id TEXT NOT NULL DEFAULT '',
  group_id TEXT NOT NULL DEFAULT '',
  signal BLOB NOT NULL DEFAULT x'',
  verified INTEGER NOT NULL DEFAULT 1,
  retracted_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (cid, by_peer)
);
CREATE INDEX IF NOT EXISTS idx_lethe_retr_verified ON lethe_retractions(verified);
)sql";

// One row per message however often it is tried: a retry updates `attempts` and `last_attempt` and
// leaves `created_at` alone, so the index on it keeps giving the oldest entries first. The
// envelope is stored with the row, which lets a send be repeated after a restart without building
// it again.
const char* const kNerveOutbox = R"sql(
CREATE TABLE IF NOT EXISTS nerve_outbox (
  msg_id TEXT PRIMARY KEY,
  group_id TEXT NOT NULL,
  envelope BLOB NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT 0,
  last_attempt INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_nerve_outbox_created ON nerve_outbox(created_at);
)sql";

// With the digest in the key, different contents claiming the same group and id are kept together
// instead of the later one displacing the earlier. Two differing versions of one id make two rows;
// a further copy of either conflicts with the row already there. The table does not check that
// `digest` matches `wire`, so the writer has to supply a matching pair.
const char* const kMessageContenders = R"sql(
CREATE TABLE IF NOT EXISTS message_contenders (
  group_id TEXT NOT NULL,
  id TEXT NOT NULL,
  digest BLOB NOT NULL,
  wire BLOB NOT NULL,
  arrived_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (group_id, id, digest)
) WITHOUT ROWID;
)sql";

// Unlike `nerve_outbox` it counts no attempts and has no index on `created_at`, so a search by age
// reads the whole table. `live_given_up` has the same id and group but no envelope: once a
// message's row here is deleted, its entry there is not enough to send it again.
const char* const kLiveOutbox = R"sql(
CREATE TABLE IF NOT EXISTS live_outbox (
  msg_id TEXT PRIMARY KEY,
  group_id TEXT NOT NULL,
  envelope BLOB NOT NULL,
  created_at INTEGER NOT NULL DEFAULT 0
);
)sql";

// The node's own sends given up unconfirmed, each marked until a program that counts is seen to
// hold it.
const char* const kLiveGivenUp = R"sql(
CREATE TABLE IF NOT EXISTS live_given_up (
  msg_id TEXT PRIMARY KEY,
  group_id TEXT NOT NULL,
  word INTEGER NOT NULL DEFAULT 0,
  given_up_at INTEGER NOT NULL DEFAULT 0
);
)sql";

// What storage clean-ups removed and the downloads the user stopped, kept from the background
// lane until the user opens it; `cause` says which (core::KeptCause).
const char* const kKeptFromBackground = R"sql(
CREATE TABLE IF NOT EXISTS kept_from_background (
  cid TEXT PRIMARY KEY,
  kept_at INTEGER NOT NULL,
  cause INTEGER NOT NULL DEFAULT 0
);
)sql";

// `inbox_items` keeps many blobs per address, told apart by id, so two with the same `ts` both
// stay, and its index reads one address in time order. The other three tables keep one row per
// address or `k`, so a new blob takes the place of the old. They do not refuse an older `version`
// or `owner_ts`: a statement that must not go backwards has to compare them itself. `updated_at`
// is a separate column and cannot stand in for that comparison.
const char* const kInboxTables = R"sql(
CREATE TABLE IF NOT EXISTS inbox_items (
  addr TEXT NOT NULL,
  id TEXT NOT NULL,
  ts INTEGER NOT NULL,
  blob BLOB NOT NULL,
  PRIMARY KEY (addr, id)
);
CREATE INDEX IF NOT EXISTS idx_inbox_items_addr_ts ON inbox_items(addr, ts);
CREATE TABLE IF NOT EXISTS inbox_delivery (
  addr TEXT PRIMARY KEY,
  blob BLOB NOT NULL,
  updated_at INTEGER NOT NULL,
  owner_ts INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS inbox_index (
  addr TEXT PRIMARY KEY,
  version INTEGER NOT NULL,
  blob BLOB NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS contact_slots (
  k TEXT PRIMARY KEY,
  owner_pk BLOB NOT NULL,
  blob BLOB NOT NULL,
  updated_at INTEGER NOT NULL,
  owner_ts INTEGER NOT NULL
);
)sql";

// Has to run before kComposerDrafts, whose triggers are on `direct_chats`. NOT NULL is spelled out
// on the text and blob keys because SQLite otherwise admits NULL in such a primary key. The index
// on `peer` is not unique, so several chats may share one. Blocks are keyed by peer and apart from
// the chats, so deleting a chat's row leaves its block. In `pchat_outbox`, `next_try_at` starts at
// 0, which makes a new entry due at once for a query comparing it with the present time, and
// AUTOINCREMENT keeps a deleted entry's id from being given to another.
const char* const kPrivateChatTables = R"sql(
CREATE TABLE IF NOT EXISTS direct_chats (
  chat_id TEXT PRIMARY KEY NOT NULL,
  peer BLOB NOT NULL DEFAULT x'',
  peer_pseudo BLOB NOT NULL DEFAULT x'',
  my_pseudo BLOB NOT NULL DEFAULT x'',
  name TEXT NOT NULL DEFAULT '',
  state INTEGER NOT NULL DEFAULT 1,
  via INTEGER NOT NULL DEFAULT 1,
  via_group_id TEXT NOT NULL DEFAULT '',
  via_group_name TEXT NOT NULL DEFAULT '',
  verified INTEGER NOT NULL DEFAULT 0,
  key_version INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL DEFAULT 0,
  created_by_me INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_direct_chats_peer ON direct_chats(peer);
CREATE TABLE IF NOT EXISTS chat_requests (
  chat_id TEXT PRIMARY KEY NOT NULL,
  requester_peer BLOB NOT NULL DEFAULT x'',
  requester_name TEXT NOT NULL DEFAULT '',
  requester_pseudo BLOB NOT NULL DEFAULT x'',
  chat_key BLOB NOT NULL DEFAULT x'',
  key_version INTEGER NOT NULL DEFAULT 1,
  via INTEGER NOT NULL DEFAULT 1,
  via_group_id TEXT NOT NULL DEFAULT '',
  via_group_name TEXT NOT NULL DEFAULT '',
  via_token BLOB NOT NULL DEFAULT x'',
  preview_kind INTEGER NOT NULL DEFAULT 0,
  preview_text TEXT NOT NULL DEFAULT '',
  preview_thumb BLOB NOT NULL DEFAULT x'',
  created_at INTEGER NOT NULL DEFAULT 0,
  received_at INTEGER NOT NULL DEFAULT 0,
  status INTEGER NOT NULL DEFAULT 0,
  node_items TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_chat_requests_peer ON chat_requests(requester_peer);
CREATE INDEX IF NOT EXISTS idx_chat_requests_status ON chat_requests(status);
CREATE TABLE IF NOT EXISTS chat_blocked (
  peer BLOB PRIMARY KEY NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  blocked_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS chat_links (
  token BLOB PRIMARY KEY NOT NULL,
  n INTEGER NOT NULL DEFAULT 0,
  kind INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER NOT NULL DEFAULT 0,
  used INTEGER NOT NULL DEFAULT 0,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS pchat_outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind INTEGER NOT NULL DEFAULT 1,
  addr TEXT NOT NULL DEFAULT '',
  blob BLOB NOT NULL DEFAULT x'',
  created_at INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  next_try_at INTEGER NOT NULL DEFAULT 0,
  acked TEXT NOT NULL DEFAULT '[]'
);
)sql";

// The composers' drafts, with the triggers that take a draft away with its conversation: the
// group's or chat's row deleted, or the chat blocked (an upsert's DO UPDATE fires the update
// trigger too; state 3 is a blocked chat). REPLACE of a row fires no delete trigger, as recursive
// triggers stay off.
const char* const kComposerDrafts = R"sql(
CREATE TABLE IF NOT EXISTS composer_drafts (
  group_id TEXT PRIMARY KEY,
  text TEXT NOT NULL,
  typed_at INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS draft_tr_group_del AFTER DELETE ON groups FOR EACH ROW BEGIN
DELETE FROM composer_drafts WHERE group_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS draft_tr_chat_del AFTER DELETE ON direct_chats FOR EACH ROW BEGIN
DELETE FROM composer_drafts WHERE group_id = OLD.chat_id;
END;
CREATE TRIGGER IF NOT EXISTS draft_tr_chat_block AFTER UPDATE OF state ON direct_chats FOR EACH ROW WHEN NEW.state = 3 BEGIN
DELETE FROM composer_drafts WHERE group_id = NEW.chat_id;
END;
)sql";

// The send ids of the own texts sent under one (sent_texts.hpp), each with the message it made;
// kept for a while after the send, the oldest first to go.
const char* const kSentTexts = R"sql(
CREATE TABLE IF NOT EXISTS sent_texts (
  send_id TEXT PRIMARY KEY,
  group_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  sent_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_sent_texts_sent_at ON sent_texts(sent_at);
)sql";

// A log in order of `seq`: a reader that has handled everything up to 7 continues with seq > 7.
// AUTOINCREMENT matters here, because without it deleting row 7 while it is the highest would let
// the next change take 7 again, and that reader would pass over it. `key` is not unique, so a card
// changed twice has two rows.
const char* const kAlbumCardChanges = R"sql(
CREATE TABLE IF NOT EXISTS album_card_changes (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  key TEXT NOT NULL
);
)sql";

}  // namespace corvetail::core::schema
