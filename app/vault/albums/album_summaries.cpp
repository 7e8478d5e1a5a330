/*
 * Loads the album list and four lookup tables from the store once, then builds one AlbumInfo per
 * album from them, in the order of the list. A failed list or table query ends the call with its
 * error before any record is built. For each album the further work is the tree walk behind the
 * file total and, when the preview gave no picture, the look for a cached thumbnail.
 */
#include "app/vault/albums/album_summaries.hpp"

#include <map>
#include <unordered_map>

#include "app/vault/thumbnails/vault_thumbnails.hpp"
#include "core/store/albums.hpp"
#include "core/store/inline_thumbs.hpp"
#include "core/store/live_album_state.hpp"
#include "core/store/vault_media_lists.hpp"
#include "core/util/standard_base64.hpp"

namespace corvetail::app {
namespace {

// counts, covers and live are keyed by album id, previews by media cid, so a cover's preview takes
// two lookups: album to cid, then cid to preview. Readers take a missing entry as a count of zero,
// no cover or no live state.
struct AlbumMaps {
  std::map<std::string, std::int64_t> counts;
  std::map<std::string, std::string> covers;
  std::map<std::string, core::MediaPreview> previews;
  std::unordered_map<std::string, core::AlbumLiveState> live;
};

Result<AlbumMaps> album_maps(core::SqliteStore& store) {
  AlbumMaps maps;
  auto live = core::list_live_albums(store);
  if (!live) return tl::unexpected(live.error());
  maps.live = std::move(*live);
  auto counts = core::count_album_media(store);
  if (!counts) return tl::unexpected(counts.error());
  maps.counts.insert(counts->begin(), counts->end());
  auto covers = core::list_album_newest_media(store);
  if (!covers) return tl::unexpected(covers.error());
  maps.covers.insert(covers->begin(), covers->end());
  if (!maps.covers.empty()) {
    // Two albums can share the same newest file, so a cid may be listed twice; emplace below keeps
    // the first preview for it.
    std::vector<std::string> cover_cids;
    for (const auto& [album, cid] : maps.covers) cover_cids.push_back(cid);
    auto previews = core::get_media_previews(store, cover_cids);
    if (!previews) return tl::unexpected(previews.error());
    // The map's pair builds its key before its value, so media_cid is copied before the record is
    // moved from.
    for (auto& preview : *previews) maps.previews.emplace(preview.media_cid, std::move(preview));
  }
  return maps;
}

// A member of several albums of the branch counts once per membership.
std::int64_t file_total(core::SqliteStore& store, const AlbumMaps& maps, const std::string& album_id) {
  auto count_of = [&](const std::string& id) {
    auto found = maps.counts.find(id);
    return found == maps.counts.end() ? std::int64_t{0} : found->second;
  };
  std::int64_t total = count_of(album_id);
  auto below = core::list_album_tree(store, album_id);
  // An album with 3 files above two albums with 2 and none gives 3 + 2 + 0 = 5. A failed walk is
  // not reported: the total is then the album's own count.
  if (below) {
    for (const auto& id : *below) total += count_of(id);
  }
  return total;
}

// An album without a cover keeps the cover fields at their defaults. One with a cover but no
// picture from either source still gets its cid, with an empty base64 text.
void fill_cover(const AlbumMaps& maps, const std::filesystem::path& data_folder, AlbumInfo& info) {
  const auto cover = maps.covers.find(info.id);
  if (cover == maps.covers.end()) return;
  info.cover_cid = cover->second;
  if (auto preview = maps.previews.find(info.cover_cid); preview != maps.previews.end()) {
    info.cover_thumb_cid = preview->second.thumb_cid;
    if (!preview->second.thumb_data.empty()) info.cover_thumb_b64 = core::standard_base64(preview->second.thumb_data);
  }
  // A followed album's manifest would give the cover's picture next; followed albums come with
  // the live-album work, so the cached large thumbnail is the fallback here.
  if (info.cover_thumb_b64.empty()) info.cover_thumb_b64 = cached_hq_thumb_b64(data_folder, info.cover_cid).value_or("");
}

}  // namespace

Result<std::vector<AlbumInfo>> list_album_summaries(core::SqliteStore& store, const std::filesystem::path& data_folder) {
  auto albums = core::list_albums(store);
  if (!albums) return tl::unexpected(albums.error());
  auto maps = album_maps(store);
  if (!maps) return tl::unexpected(maps.error());
  std::vector<AlbumInfo> infos;
  for (auto& album : *albums) {
    AlbumInfo info;
    // The id is moved out of the list entry here, so every later lookup has to use info.id.
    info.id = std::move(album.id);
    info.name = std::move(album.name);
    info.created_at = album.created_at;
    info.parent_id = std::move(album.parent_id);
    info.file_count = file_total(store, *maps, info.id);
    if (auto live = maps->live.find(info.id); live != maps->live.end()) {
      info.live_kind = live->second.live_kind;
      info.live_pubkey = live->second.live_pubkey;
      info.live_d = live->second.live_d;
      info.live_ver = live->second.live_ver;
      info.live_cid = live->second.live_cid;
      info.live_ts = live->second.live_ts;
    }
    fill_cover(*maps, data_folder, info);
    infos.push_back(std::move(info));
  }
  return infos;
}

}  // namespace corvetail::app
