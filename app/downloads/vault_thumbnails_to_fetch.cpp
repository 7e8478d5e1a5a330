/*
 * Walks the vault's media in listed order and collects the thumbnail ids worth asking the network
 * for. Tests on the ids alone come before the disk lookups and the park, so most of the cost falls
 * on entries that could still qualify.
 */
#include "app/downloads/vault_thumbnails_to_fetch.hpp"

#include <algorithm>

#include "app/state/media/media_presence.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/settings.hpp"
#include "core/store/shared_file_thumbs.hpp"
#include "core/store/vault_media_lists.hpp"

namespace corvetail::app::downloads {
namespace {

bool on_disk(core::SqliteStore& store, const std::filesystem::path& data_folder,
             const std::filesystem::path& media_root, const std::string& cid) {
  return media_present_on_disk(store, data_folder, media_root, MediaItem{cid, "", "", {}}).on_disk;
}

}  // namespace

std::vector<std::string> vault_thumbnails_to_fetch(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                                   NotFoundPark& park) {
  auto custom = core::get_config(store, "media:custom_path");
  const auto media_root = core::media_dir(data_folder, custom ? *custom : std::nullopt);
  auto media = core::list_vault_media_cids(store);
  std::vector<std::string> wanted;
  if (!media) return wanted;
  for (const auto& cid : *media) {
    // The limit counts accepted ids, not media looked at; later ones get their turn in a later
    // call, once earlier ones no longer qualify.
    if (wanted.size() >= kVaultThumbnailsToFetchMax) break;
    auto thumb = core::get_shared_file_thumb(store, cid);
    // The outer value is missing when the read failed, the inner one when the file has no
    // thumbnail.
    if (!thumb || !*thumb) continue;
    const auto& [thumb_cid, key] = **thumb;
    // An id equal to the media's own would request the media file itself.
    if (thumb_cid.empty() || key.empty() || thumb_cid == cid) continue;
    if (std::find(wanted.begin(), wanted.end(), thumb_cid) != wanted.end()) continue;
    // With the media file here the thumbnail is made locally.
    if (on_disk(store, data_folder, media_root, cid) || on_disk(store, data_folder, media_root, thumb_cid)) continue;
    if (park.park_state(thumb_cid)) continue;
    wanted.push_back(thumb_cid);
  }
  return wanted;
}

}  // namespace corvetail::app::downloads
