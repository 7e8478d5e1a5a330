#include "core/media/album_manifest.hpp"

#include <nlohmann/json.hpp>

namespace corvetail::core {
namespace {

// nlohmann's object is a std::map: keys come out in ascending byte order whatever the
// insertion order.
nlohmann::json file_json(const ManifestFileRow& row, const ManifestLookup& thumb, const ManifestLookup& key) {
  nlohmann::json file = {{"cid", row.cid}, {"filename", row.filename}, {"mime", row.mime_type}, {"size", row.size}};
  if (thumb) {
    if (auto found = thumb(row.cid)) file["thumb"] = *found;
  }
  if (key) {
    if (auto found = key(row.cid)) file["key"] = *found;
  }
  return file;
}

nlohmann::json folder_json(const ManifestFolder& folder) {
  nlohmann::json folders = nlohmann::json::array();
  for (const auto& child : folder.folders) folders.push_back(folder_json(child));
  return {{"id", folder.id}, {"name", folder.name}, {"files", folder.files}, {"folders", std::move(folders)}};
}

}  // namespace

nlohmann::json manifest_tree_json(const ManifestTree& tree) {
  nlohmann::json folders = nlohmann::json::array();
  for (const auto& folder : tree.folders) folders.push_back(folder_json(folder));
  return {{"files", tree.files}, {"folders", std::move(folders)}};
}

nlohmann::json album_manifest_json(std::string_view name, const std::vector<ManifestFileRow>& files,
                                   const std::optional<ManifestTree>& tree, const std::optional<ManifestVersion>& version,
                                   const ManifestLookup& thumb, const ManifestLookup& key) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& row : files) entries.push_back(file_json(row, thumb, key));
  nlohmann::json manifest = {{"fmt", tree ? 2 : 1}, {"name", std::string(name)}, {"files", std::move(entries)}};
  if (tree) manifest["tree"] = manifest_tree_json(*tree);
  if (version) {
    manifest["v"] = version->v;
    manifest["ts"] = version->ts;
  }
  return manifest;
}

std::string manifest_text(const nlohmann::json& manifest) {
  // Names come from the user and from other nodes: a byte sequence that is not UTF-8 is
  // replaced rather than failing the whole album.
  return manifest.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvetail::core
