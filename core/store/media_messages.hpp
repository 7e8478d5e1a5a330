#pragma once
// What the messages that carry a media object say of it: its file name, type and size, where
// it came from, the newest message's details and its thumbnail. One content id may be carried
// by many messages; each lookup says which one answers. Synchronous.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct MediaFileInfo {
  std::string media_filename;
  std::string media_type;
  std::int64_t media_size = 0;  ///< the plaintext's size
  bool sealed = false;           ///< the message carries the object's key: the object is sealed
  bool operator==(const MediaFileInfo&) const = default;
};

struct MediaOrigin {
  std::string media_filename;
  std::string group_id;
  std::string media_type;
  bool operator==(const MediaOrigin&) const = default;
};

struct MediaMessageInfo {
  std::string media_filename;
  std::string media_type;
  std::int64_t media_size = 0;
  std::string group_id;
  std::string thumb_cid;
  Bytes thumb_data;
  std::string sender;  // the sender's peer id bytes in lower-case hex, '' when none
  bool operator==(const MediaMessageInfo&) const = default;
};

struct MediaThumbRef {
  std::string thumb_cid;
  std::string thumb_key;
  bool operator==(const MediaThumbRef&) const = default;
};

/// From any one message carrying the id; absent on every failure, not only a missing row.
std::optional<MediaFileInfo> get_media_file_info(SqliteStore& store, std::string_view media_cid);

/// From any one message carrying the id; absent on every failure.
std::optional<MediaOrigin> get_media_origin(SqliteStore& store, std::string_view media_cid);

/// From the newest message carrying the id.
Result<std::optional<MediaMessageInfo>> get_media_message_info(SqliteStore& store, std::string_view media_cid);

/// From the earliest message with a thumbnail key, else the earliest with a thumbnail (ties by
/// group id, then message id); absent for an empty id.
Result<std::optional<MediaThumbRef>> get_media_thumb(SqliteStore& store, std::string_view media_cid);

}  // namespace corvetail::core
