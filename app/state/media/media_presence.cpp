/*
 * Answers whether media can be played or shown from local files by joining the store's recorded
 * path with a look at the disk. One route reads the media folder from the store for each id; the
 * other takes a folder already resolved and also judges whether a video can start.
 */
#include "app/state/media/media_presence.hpp"

#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"

namespace corvetail::app::downloads {
namespace {

constexpr std::size_t kSegmentsForStart = 3;

bool object_present(core::SqliteStore& store, const std::filesystem::path& data_folder,
                    const std::filesystem::path& media_root, std::string_view cid) {
  auto relative = core::get_media_path(store, cid);
  return core::media_exists(
      core::MediaLookup{data_folder, media_root, std::string(cid), relative ? *relative : std::nullopt});
}

}  // namespace

core::MediaLookup media_lookup_of(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                  std::string_view cid) {
  // A failed read becomes an empty place, so the search goes on without a custom folder or
  // recorded path.
  auto place = core::get_media_place(store, cid).value_or(core::MediaPlace{});
  return core::MediaLookup{data_folder, core::media_dir(data_folder, place.custom_path), std::string(cid),
                           std::move(place.relative_path)};
}

bool media_present_locally(core::SqliteStore& store, const std::filesystem::path& data_folder, std::string_view cid) {
  return core::media_exists(media_lookup_of(store, data_folder, cid));
}

MediaPresence media_present_on_disk(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                    const std::filesystem::path& media_root, const MediaItem& item) {
  if (item.cid.empty()) return {};
  if (object_present(store, data_folder, media_root, item.cid)) return {true, true};
  if (!item.mime.starts_with("video/") || item.hls_init_cid.empty()) return {};
  // A false answer here doesn't settle it: the HLS pieces below can still make the start ready.
  if (item.partial_start_ready && item.partial_start_ready(item.cid)) return {false, true};
  // Empty entries of the segment list are no pieces: the first three that name one decide.
  std::size_t checked = 0;
  // For the list "", a, b, c, d, the pieces a, b and c must be present and d isn't looked at. A
  // video with only a needs just that one.
  for (const auto& segment : item.hls_segment_cids) {
    if (segment.empty()) continue;
    if (!object_present(store, data_folder, media_root, segment)) return {};
    if (++checked == kSegmentsForStart) break;
  }
  // A list with no named segment gives no start, even when the init piece is here.
  if (checked == 0 || !object_present(store, data_folder, media_root, item.hls_init_cid)) return {};
  return {false, true};
}

}  // namespace corvetail::app::downloads
