#pragma once
// The "files" entries of album JSON and of live-album manifests, which come from other nodes:
// missing or mistyped fields take their defaults, and an entry whose content id could not name
// a file is left out instead of failing the whole album.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace corvetail::core {

struct AlbumManifestFile {
  std::string cid;
  std::string filename;
  std::string mime = "application/octet-stream";
  std::int64_t size = 0;
  std::string thumb;
  std::string key;  ///< the media key in hex
  bool operator==(const AlbumManifestFile&) const = default;
};

struct LiveManifestFile {
  std::string cid;
  std::string filename;
  std::string mime = "application/octet-stream";
  std::int64_t size = 0;
  std::optional<std::string> thumb;  ///< absent unless the entry has a text there
  bool operator==(const LiveManifestFile&) const = default;
};

/// The valid entries of an album's "files" array, in order (nothing when it is not an array).
std::vector<AlbumManifestFile> read_album_manifest_files(const nlohmann::json& files);
/// The valid entries of a live-album manifest's "files" array, in order.
std::vector<LiveManifestFile> read_live_manifest_files(const nlohmann::json& files);

}  // namespace corvetail::core
