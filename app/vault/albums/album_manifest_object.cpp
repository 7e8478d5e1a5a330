#include "app/vault/albums/album_manifest_object.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "app/vault/publication/vault_media_root.hpp"
#include "app/vault/thumbnails/vault_thumbnails.hpp"
#include "core/media/object_writers.hpp"
#include "core/store/media_cids.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/vault_files.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {

nlohmann::json build_manifest_document(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                       const std::string& name, const std::vector<core::AlbumFileRow>& files,
                                       const std::optional<core::ManifestTree>& tree,
                                       const std::optional<core::ManifestVersion>& version, bool with_keys) {
  const auto media_root = vault_media_root(store, data_folder);
  std::vector<core::ManifestFileRow> rows;
  for (const auto& file : files) rows.push_back({file.cid, file.filename, file.mime_type, file.size});
  const core::ManifestLookup thumb = [&](std::string_view cid) {
    return hq_thumb_b64(store, data_folder, media_root, cid);
  };
  core::ManifestLookup key;
  if (with_keys) {
    key = [&](std::string_view cid) -> std::optional<std::string> {
      auto found = core::get_media_key(store, cid);
      if (!found || !*found) return std::nullopt;
      return (*found)->key_hex;
    };
  }
  return core::album_manifest_json(name, rows, tree, version, thumb, key);
}

tl::expected<IngestedManifest, std::string> ingest_manifest_piece(core::SqliteStore& store,
                                                                  const std::filesystem::path& data_folder,
                                                                  const std::string& bytes, const std::string& name,
                                                                  const std::vector<core::AlbumFileRow>& files) {
  auto stored = core::write_shared_media_file(data_folder, as_bytes(bytes), "application/json");
  if (!stored) return tl::unexpected("Error guardando manifest: " + stored.error().message);
  IngestedManifest out{*stored, {*stored}};
  (void)core::put_media_path(store, out.cid, "_shared/" + out.cid);
  if (auto row = core::add_own_shared_file(store, out.cid, name + ".json", "application/json",
                                           static_cast<std::int64_t>(bytes.size()));
      !row) {
    return tl::unexpected(row.error().message);
  }
  std::vector<std::string> cids;
  for (const auto& file : files) cids.push_back(file.cid);
  for (auto& cid : core::announceable_media_cids(store, std::move(cids))) out.provide.push_back(std::move(cid));
  spdlog::info("[CMD] ingest_manifest_piece: {} ({} files announced)", utf8_prefix(out.cid, 16), files.size());
  return out;
}

}  // namespace corvetail::app
