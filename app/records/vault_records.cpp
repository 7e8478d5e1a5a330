/*
 * Writes vault files, thumbnail answers, albums and album shares as JSON objects. The file and the
 * thumbnail answer share write_facts, which adds its members to the object the caller has open, so
 * the facts lie flat beside cid instead of in an object of their own. Members written with
 * member_unless_empty may be missing from the output, while the others are present even at their
 * default values.
 */
#include "app/records/vault_records.hpp"

namespace corvetail::app {
namespace {

// Call it between begin_object and end_object, since it opens nothing itself. A key added here
// shows up in both records, so it must not repeat one the callers write. The two flags are written
// even when false.
void write_facts(JsonWriter& writer, const MediaThumbFacts& facts) {
  writer.member_unless_empty("thumb_cid", facts.thumb_cid);
  writer.member_unless_empty("thumb_data_b64", facts.thumb_data_b64);
  writer.member_unless_empty("sender_peer_id", facts.sender_peer_id);
  writer.member_unless_empty("hls_manifest", facts.hls_manifest);
  writer.member_unless_empty("hls_init_cid", facts.hls_init_cid);
  writer.member_unless_empty("hls_segment_cids", facts.hls_segment_cids);
  writer.member("media_on_disk", facts.media_on_disk);
  writer.member("media_start_ready", facts.media_start_ready);
}

}  // namespace

void write_value(JsonWriter& writer, const SharedFileInfo& file) {
  writer.begin_object();
  writer.member("cid", file.cid);
  writer.member("filename", file.filename);
  writer.member("mime_type", file.mime_type);
  writer.member("size", file.size);
  writer.member("added_at", file.added_at);
  writer.member("album_ids", file.album_ids);
  writer.member("is_own", file.is_own);
  // Unlike the sender in the shared facts, an empty group_id stays in the output as an empty text.
  writer.member("group_id", file.group_id);
  writer.member("media_ts", file.media_ts);
  write_facts(writer, file.facts);
  writer.end_object();
}

void write_value(JsonWriter& writer, const MediaThumbInfo& info) {
  writer.begin_object();
  writer.member("cid", info.cid);
  write_facts(writer, info.facts);
  writer.end_object();
}

void write_value(JsonWriter& writer, const AlbumInfo& album) {
  writer.begin_object();
  writer.member("id", album.id);
  writer.member("name", album.name);
  writer.member("created_at", album.created_at);
  writer.member_unless_empty("parent_id", album.parent_id);
  writer.member("file_count", album.file_count);
  writer.member_unless_empty("cover_cid", album.cover_cid);
  writer.member_unless_empty("cover_thumb_cid", album.cover_thumb_cid);
  writer.member_unless_empty("cover_thumb_b64", album.cover_thumb_b64);
  writer.member_unless_empty("live_kind", album.live_kind);
  writer.member_unless_empty("live_pubkey", album.live_pubkey);
  writer.member_unless_empty("live_d", album.live_d);
  // An album left at its defaults yields live_ver 0 and live_ts 0 but no live_kind key, so these
  // two numbers alone don't show that an album is live.
  writer.member("live_ver", album.live_ver);
  writer.member_unless_empty("live_cid", album.live_cid);
  writer.member("live_ts", album.live_ts);
  writer.end_object();
}

void write_value(JsonWriter& writer, const AlbumShare& share) {
  writer.begin_object();
  writer.member("group_id", share.group_id);
  writer.member("message_id", share.message_id);
  writer.member("is_chat", share.is_chat);
  writer.member("live", share.live);
  writer.member("timestamp", share.timestamp);
  writer.member("inside", share.inside);
  writer.end_object();
}

}  // namespace corvetail::app
