#pragma once
// An album shared as a manifest: the document built from the album's file rows (with the
// large thumbnails, and media keys only when asked for), stored as a plain shared object named
// by the SHA-256 of its bytes, entered in the vault as "<album name>.json", and the content
// ids to announce: the manifest, then every listed file that no private chat uses. Blocking.
#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/media/album_manifest.hpp"
#include "core/store/albums.hpp"

namespace corvetail::app {

nlohmann::json build_manifest_document(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                       const std::string& name, const std::vector<core::AlbumFileRow>& files,
                                       const std::optional<core::ManifestTree>& tree,
                                       const std::optional<core::ManifestVersion>& version, bool with_keys);

struct IngestedManifest {
  std::string cid;
  std::vector<std::string> provide;
};

/// Fails with "Error guardando manifest: " and the system's text when the object cannot be
/// written, or with the store's text when the vault row cannot (the object stays).
tl::expected<IngestedManifest, std::string> ingest_manifest_piece(core::SqliteStore& store,
                                                                  const std::filesystem::path& data_folder,
                                                                  const std::string& bytes, const std::string& name,
                                                                  const std::vector<core::AlbumFileRow>& files);

}  // namespace corvetail::app
