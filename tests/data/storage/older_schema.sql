-- A store as an earlier version left it: fewer columns, the single-album vault, the old
-- fragment table, retired tables, no media_hls and no inbox_index_seen, a blocklist keyed
-- without its source.
CREATE TABLE groups (
  id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',
  avatar_cid TEXT NOT NULL DEFAULT '', creator_peer_id BLOB NOT NULL DEFAULT x'',
  created_at INTEGER NOT NULL DEFAULT 0, topic_ids TEXT NOT NULL DEFAULT '[]', tags TEXT NOT NULL DEFAULT '[]',
  member_count INTEGER NOT NULL DEFAULT 0, creator_name TEXT NOT NULL DEFAULT '');
CREATE TABLE messages (
  id TEXT NOT NULL, group_id TEXT NOT NULL, sender_peer_id BLOB NOT NULL DEFAULT x'',
  sender_name TEXT NOT NULL DEFAULT '', timestamp INTEGER NOT NULL DEFAULT 0, text TEXT NOT NULL DEFAULT '',
  reply_to_id TEXT NOT NULL DEFAULT '', media_cid TEXT NOT NULL DEFAULT '', media_type TEXT NOT NULL DEFAULT '',
  media_filename TEXT NOT NULL DEFAULT '', media_size INTEGER NOT NULL DEFAULT 0,
  media_width INTEGER NOT NULL DEFAULT 0, media_height INTEGER NOT NULL DEFAULT 0,
  thumb_cid TEXT NOT NULL DEFAULT '', thumb_data BLOB NOT NULL DEFAULT x'',
  hls_manifest TEXT NOT NULL DEFAULT '', hls_init_cid TEXT NOT NULL DEFAULT '',
  hls_segment_cids TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (group_id, id)) WITHOUT ROWID;
CREATE INDEX idx_messages_sender_media_cover ON messages(sender_peer_id, media_cid) WHERE media_cid != '';
CREATE TABLE directory (
  id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',
  avatar_cid TEXT NOT NULL DEFAULT '', creator_peer_id BLOB NOT NULL DEFAULT x'',
  created_at INTEGER NOT NULL DEFAULT 0, topic_ids TEXT NOT NULL DEFAULT '[]', tags TEXT NOT NULL DEFAULT '[]',
  member_count INTEGER NOT NULL DEFAULT 0, creator_name TEXT NOT NULL DEFAULT '',
  key_version INTEGER NOT NULL DEFAULT 0);
CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '');
CREATE TABLE shared_files (
  cid TEXT PRIMARY KEY, filename TEXT NOT NULL DEFAULT '', mime_type TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT 0, added_at INTEGER NOT NULL DEFAULT 0, album_id TEXT NOT NULL DEFAULT '');
CREATE TABLE shared_albums (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL DEFAULT 0);
CREATE TABLE shared_file_albums (
  cid TEXT NOT NULL, album_id TEXT NOT NULL, added_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (cid, album_id)) WITHOUT ROWID;
CREATE TABLE reputation (
  group_id TEXT NOT NULL, peer_id TEXT NOT NULL, score REAL NOT NULL DEFAULT 0.05,
  media_sent INTEGER NOT NULL DEFAULT 0, media_reported INTEGER NOT NULL DEFAULT 0,
  reports_made INTEGER NOT NULL DEFAULT 0, reports_validated INTEGER NOT NULL DEFAULT 0,
  reports_unfounded INTEGER NOT NULL DEFAULT 0, first_seen INTEGER NOT NULL DEFAULT 0,
  last_active INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (group_id, peer_id));
CREATE TABLE notices (
  id INTEGER PRIMARY KEY AUTOINCREMENT, cid TEXT NOT NULL, kind TEXT NOT NULL DEFAULT 'notice',
  contact TEXT NOT NULL DEFAULT '', detail TEXT NOT NULL DEFAULT '', received_at INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'open', acted_at INTEGER NOT NULL DEFAULT 0);
CREATE TABLE compliance_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER NOT NULL DEFAULT 0, event TEXT NOT NULL,
  cid TEXT NOT NULL DEFAULT '', actor TEXT NOT NULL DEFAULT '', detail TEXT NOT NULL DEFAULT '');
CREATE TABLE key_events (
  group_id TEXT NOT NULL, key_version INTEGER NOT NULL, created_by BLOB NOT NULL, recipient BLOB NOT NULL,
  eph_pub BLOB NOT NULL, nonce BLOB NOT NULL, sealed BLOB NOT NULL, timestamp INTEGER NOT NULL,
  PRIMARY KEY (group_id, key_version, created_by, recipient)) WITHOUT ROWID;
CREATE TABLE saved_invitations (
  group_id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',
  key_hex TEXT NOT NULL, key_version INTEGER NOT NULL DEFAULT 1, signed_by TEXT NOT NULL DEFAULT '',
  timestamp INTEGER NOT NULL DEFAULT 0, signature TEXT NOT NULL DEFAULT '', added_at INTEGER NOT NULL DEFAULT 0);
CREATE TABLE power_samples (ts INTEGER PRIMARY KEY, watts REAL NOT NULL);
CREATE TABLE stash_fragments (
  cid TEXT PRIMARY KEY, mime_type TEXT NOT NULL DEFAULT 'application/octet-stream',
  size INTEGER NOT NULL DEFAULT 0, stored_at INTEGER NOT NULL DEFAULT 0, last_served_at INTEGER NOT NULL DEFAULT 0,
  hit_count INTEGER NOT NULL DEFAULT 0, shard_prefix TEXT NOT NULL DEFAULT '', shard_bits INTEGER NOT NULL DEFAULT 0);
CREATE INDEX idx_stash_lru ON stash_fragments(last_served_at);
CREATE INDEX idx_stash_shard ON stash_fragments(shard_prefix);
CREATE INDEX idx_stash_stored ON stash_fragments(stored_at);
CREATE TABLE storj_refs (cid TEXT PRIMARY KEY);
CREATE TABLE storj_confirmed (cid TEXT PRIMARY KEY);
CREATE TABLE inbox_index (addr TEXT PRIMARY KEY, version INTEGER NOT NULL, blob BLOB NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE acct_changes (key TEXT PRIMARY KEY, at INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;
-- An earlier definition that queued every update of a vault file.
CREATE TRIGGER acct_tr_file_upd AFTER UPDATE ON shared_files BEGIN
  INSERT INTO acct_changes (key, at) VALUES ('vault/file/' || NEW.cid, 1) ON CONFLICT(key) DO UPDATE SET at = excluded.at;
END;

CREATE TABLE blocked_hashes (
  hash TEXT NOT NULL, hash_type TEXT NOT NULL DEFAULT 'sha256', category TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '', added_at INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (hash, hash_type));

INSERT INTO config (key, value) VALUES ('network_version', '3');
INSERT INTO groups (id, name, creator_peer_id, created_at, topic_ids, member_count, creator_name) VALUES
  ('0123456789abcdef0123456789abcdef', 'Vecinos', x'0024080112201122', 1700000000, '["crvt3/group/0123456789abcdef0123456789abcdef"]', 3, 'Ana');
INSERT INTO blocked_hashes (hash, hash_type, category, source, added_at) VALUES
  ('aa', 'sha256', 'x', 'remote_blocklist', 5), ('bb', 'phash', 'y', 'remote_blocklist', 6);
INSERT INTO messages (id, group_id, timestamp, media_cid, hls_manifest, hls_init_cid, hls_segment_cids) VALUES
  ('m1', 'g', 100, 'c1', '', '', ''),
  ('m2', 'g', 200, 'c1', '', '', ''),
  ('v1', 'g', 300, 'vid', 'old-playlist', 'old-init', 'o1,o2'),
  ('v2', 'g', 400, 'vid', 'new-playlist', 'new-init', 'n1,n2');
INSERT INTO shared_files (cid, added_at, album_id) VALUES ('c1', 10, 'a1'), ('c2', 20, ''), ('c3', 999, 'a1');
INSERT INTO shared_file_albums (cid, album_id, added_at) VALUES ('c3', 'a1', 111);
INSERT INTO reputation (group_id, peer_id, score) VALUES ('g', 'low', 0.04), ('g', 'floor', 0.05), ('g', 'high', 0.06);
INSERT INTO notices (id, cid, kind) VALUES (1, 'x', 'report'), (2, 'x', 'report'), (3, 'x', 'notice'), (10, 'x', 'report');
INSERT INTO compliance_log (event, detail) VALUES
  ('report_received', 'notice_id=1 from a peer'),
  ('report_received', 'notice_id=3 from a peer'),
  ('other_event', 'notice_id=2 from a peer');
INSERT INTO power_samples (ts, watts) VALUES (1, 0.0), (2, -1.5), (3, 5.0);
INSERT INTO stash_fragments (cid, size) VALUES ('frag', 42);
INSERT INTO inbox_index (addr, version, blob, updated_at) VALUES ('inbox', 1, x'', 77);
