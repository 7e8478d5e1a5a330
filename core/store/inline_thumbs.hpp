#pragma once
// Thumbnails carried inline by messages (`thumb_data`), and the per-media previews of the vault
// and album views. Synchronous; callers on the runtime use the blocking pool.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// Thumbnail cid -> inline bytes, from any one message that holds them; ids without inline
/// bytes are missing. One statement: the list is bounded by SQLite's parameter limit.
Result<std::map<std::string, Bytes>> get_inline_thumbs(SqliteStore& store, const std::vector<std::string>& thumb_cids);

/// Gives `bytes` to every message that names the thumbnail and lacks them; the number of rows
/// changed.
Result<std::uint64_t> fill_message_thumb(SqliteStore& store, std::string_view thumb_cid, ByteView bytes);

struct MediaPreview {
  std::string media_cid;
  std::string thumb_cid;
  Bytes thumb_data;
  Bytes sender_peer_id;
  bool operator==(const MediaPreview&) const = default;
};

/// One preview per listed media cid that a message carries: thumbnail, inline bytes and sender
/// of its newest message, the vault file's thumbnail cid standing in for an empty one.
Result<std::vector<MediaPreview>> get_media_previews(SqliteStore& store, const std::vector<std::string>& media_cids);

}  // namespace corvetail::core
