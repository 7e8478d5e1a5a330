#pragma once
// Records of live albums: a published version, a file of its manifest, and the answer of a
// sync.
#include <cstdint>
#include <optional>
#include <string>

#include "app/records/json_writer.hpp"

namespace corvetail::app {

/// A published version of a live album.
struct LiveAlbumVersion {
  std::string cid;  // the sealed manifest of that version
  std::int64_t ver = 0;
  std::int64_t ts = 0;
  bool closed = false;  // the author closed the album
};

/// One file of a live album's manifest; the last two texts are left out when empty.
struct LiveAlbumFile {
  std::string cid;
  std::string filename;
  std::string mime_type;
  std::int64_t size = 0;
  std::string thumb_b64;
  std::string key;  // the file's media key
};

/// The answer of `sync_live_album`; `pointer` is written as null when absent.
struct LiveAlbumSync {
  std::optional<LiveAlbumVersion> pointer;
  bool retired = false;
};

void write_value(JsonWriter& writer, const LiveAlbumVersion& version);
void write_value(JsonWriter& writer, const LiveAlbumFile& file);
void write_value(JsonWriter& writer, const LiveAlbumSync& sync);

}  // namespace corvetail::app
