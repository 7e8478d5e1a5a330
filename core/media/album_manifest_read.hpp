#pragma once
// Reading album manifests that come from other nodes: an opened live version (strict: a name,
// a version number and a known format are required) and the folder tree of a manifest or an
// album card. Files and folders that could not name a local file or album are left out; the
// rest take their defaults. Synchronous, never throws.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/media/album_manifest.hpp"
#include "core/media/manifest_files.hpp"

namespace corvetail::core {

struct ParsedManifest {
  std::string name;
  std::vector<AlbumManifestFile> files;
  std::optional<ManifestTree> tree;
  std::int64_t v = 0;
  std::int64_t ts = 0;
  bool operator==(const ParsedManifest&) const = default;
};

/// An integer within the signed 64-bit range (negative ones included); nothing otherwise.
std::optional<std::int64_t> signed_integer(const nlohmann::json& object, const char* key);

/// The tree of a "tree" object: its own files and its folders (those without a text "id" are
/// skipped whole; a name that is no text reads "Carpeta").
ManifestTree read_manifest_tree(const nlohmann::json& tree);

/// The opened manifest's JSON text read, or nothing when it is no JSON object, its "fmt" is
/// neither 1 nor 2, or it has no text "name" or no integer "v".
std::optional<ParsedManifest> parse_album_json(std::string_view text);

}  // namespace corvetail::core
