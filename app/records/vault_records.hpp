#pragma once
// Records of the vault ("Baúl") and its albums as the interface shows them.
#include <cstdint>
#include <string>
#include <vector>

#include "app/records/json_writer.hpp"

namespace corvetail::app {

/// Thumbnail, stream and on-disk facts of one media item, shared by the vault file and the
/// thumbnail answer. The six texts and the list are left out of the JSON when empty.
struct MediaThumbFacts {
  std::string thumb_cid;
  std::string thumb_data_b64;
  std::string sender_peer_id;
  std::string hls_manifest;
  std::string hls_init_cid;
  std::vector<std::string> hls_segment_cids;
  bool media_on_disk = false;
  bool media_start_ready = false;  // enough of the start is on disk to begin playback
};

/// One file of the vault.
struct SharedFileInfo {
  std::string cid;
  std::string filename;
  std::string mime_type;
  std::uint64_t size = 0;
  std::int64_t added_at = 0;
  std::vector<std::string> album_ids;
  bool is_own = false;
  std::string group_id;
  std::int64_t media_ts = 0;
  MediaThumbFacts facts;
};

/// Element of the answer of `get_media_thumb_info`.
struct MediaThumbInfo {
  std::string cid;
  MediaThumbFacts facts;
};

/// One album of the vault. The texts marked below are left out of the JSON when empty;
/// `live_ver` and `live_ts` are written for every album.
struct AlbumInfo {
  std::string id;
  std::string name;
  std::int64_t created_at = 0;
  std::string parent_id;  // omitted when empty (a top-level album)
  std::int64_t file_count = 0;
  std::string cover_cid;        // omitted when empty
  std::string cover_thumb_cid;  // omitted when empty
  std::string cover_thumb_b64;  // omitted when empty
  std::string live_kind;        // omitted when empty; set only for a live album
  std::string live_pubkey;      // omitted when empty
  std::string live_d;           // omitted when empty
  std::int64_t live_ver = 0;
  std::string live_cid;  // omitted when empty
  std::int64_t live_ts = 0;
};

/// One place an album card was sent to.
struct AlbumShare {
  std::string group_id;  // a group or a private chat
  std::string message_id;
  bool is_chat = false;
  bool live = false;
  std::int64_t timestamp = 0;
  std::string inside;
};

void write_value(JsonWriter& writer, const SharedFileInfo& file);
void write_value(JsonWriter& writer, const MediaThumbInfo& info);
void write_value(JsonWriter& writer, const AlbumInfo& album);
void write_value(JsonWriter& writer, const AlbumShare& share);

}  // namespace corvetail::app
