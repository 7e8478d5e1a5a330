#pragma once
// Records of live albums: a published version, a file of its manifest, the manifest as the
// interface sees it, and the answers of a fetch and of a sync.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/json_writer.hpp"
#include "core/media/album_manifest.hpp"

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

/// An opened manifest: its name, version and time, files and (left out when absent) tree.
struct LiveManifestView {
  std::string name;
  std::int64_t ver = 0;
  std::int64_t ts = 0;
  std::vector<LiveAlbumFile> files;
  std::optional<core::ManifestTree> tree;
};

/// The answer of `fetch_live_album` when a pointer was found; `manifest` is null when the
/// manifest is not here or does not open.
struct LiveAlbumFetch {
  LiveAlbumVersion pointer;
  std::optional<LiveManifestView> manifest;
};

/// The answer of `sync_live_album`; `pointer` is written as null when absent.
struct LiveAlbumSync {
  std::optional<LiveAlbumVersion> pointer;
  bool retired = false;
};

void write_value(JsonWriter& writer, const LiveAlbumVersion& version);
void write_value(JsonWriter& writer, const LiveAlbumFile& file);
void write_value(JsonWriter& writer, const LiveAlbumSync& sync);
/// The tree as {"files", "folders"}, each folder as {"id", "name", "files", "folders"}.
void write_value(JsonWriter& writer, const core::ManifestTree& tree);
void write_value(JsonWriter& writer, const LiveManifestView& view);
void write_value(JsonWriter& writer, const LiveAlbumFetch& fetch);

/// The answer of `fetch_live_album`: null without a pointer.
std::string fetch_live_album_answer(const std::optional<LiveAlbumFetch>& fetch);

}  // namespace corvetail::app
