#pragma once
// The album manifest as this node writes it: the album's name, its files (content id, name,
// type, size, and when the caller's lookups give them a high-quality thumbnail and a media
// key), the folder tree of its sub-albums and, for a live version, its number and time. Keys
// come in ascending byte order at every level and the text is compact, so equal albums give
// equal bytes on every node (and an equal content id once stored).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace corvetail::core {

struct ManifestFolder {
  std::string id;
  std::string name;
  std::vector<std::string> files;  ///< content ids of the sub-album's own files
  std::vector<ManifestFolder> folders;
  bool operator==(const ManifestFolder&) const = default;
};

/// The album's own files and its sub-albums.
struct ManifestTree {
  std::vector<std::string> files;
  std::vector<ManifestFolder> folders;
  bool operator==(const ManifestTree&) const = default;
};

struct ManifestFileRow {
  std::string cid;
  std::string filename;
  std::string mime_type;
  std::int64_t size = 0;
};

struct ManifestVersion {
  std::int64_t v = 0;
  std::int64_t ts = 0;
};

/// A content id's optional text (a thumbnail in base64, a media key in hex).
using ManifestLookup = std::function<std::optional<std::string>(std::string_view cid)>;

/// {"files", "fmt" (2 with a tree, else 1), "name", "tree"?, "ts"?, "v"?}.
nlohmann::json album_manifest_json(std::string_view name, const std::vector<ManifestFileRow>& files,
                                   const std::optional<ManifestTree>& tree, const std::optional<ManifestVersion>& version,
                                   const ManifestLookup& thumb, const ManifestLookup& key);

/// {"files", "folders"} with the folders written recursively.
nlohmann::json manifest_tree_json(const ManifestTree& tree);

/// The compact text of a manifest value, as it is stored and sent.
std::string manifest_text(const nlohmann::json& manifest);

}  // namespace corvetail::core
