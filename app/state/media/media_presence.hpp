#pragma once
// Whether a media object's file is on this machine: the media folder is the one chosen by the
// user ("media:custom_path") or the account's default, and the store's recorded path is tried
// before the usual places. Blocking (store and disk): for the blocking-work pool.
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/media/media_paths.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::downloads {

/// Where to look for `cid` on disk, from one read of the store; a failed read counts as neither
/// a custom folder nor a recorded path.
core::MediaLookup media_lookup_of(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                  std::string_view cid);

bool media_present_locally(core::SqliteStore& store, const std::filesystem::path& data_folder, std::string_view cid);

/// Whether the partial download of a video already holds every byte its playback needs first.
using PartialStartCheck = std::function<bool(std::string_view cid)>;

/// A photo or video as the presence check needs it: its id, its type and, for a video, the
/// pieces of its HLS form. A view given `partial_start_ready` also counts a video whose
/// download has its start on disk as ready to start.
struct MediaItem {
  std::string_view cid;
  std::string_view mime;
  std::string_view hls_init_cid;
  std::span<const std::string> hls_segment_cids;
  PartialStartCheck partial_start_ready = {};
};

struct MediaPresence {
  /// The whole object is here.
  bool on_disk = false;
  /// The object is here, or a video's start is (its partial download's first bytes when asked,
  /// else its init piece and first segments, up to three, at least one), so playback can begin
  /// from local data.
  bool start_ready = false;
};

/// The one answer every view of media takes its presence flags from. `media_root` is the
/// account's media folder (resolved by the caller once per page); a failed look-up of a recorded
/// path counts as no recorded path. An empty id is never present.
MediaPresence media_present_on_disk(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                    const std::filesystem::path& media_root, const MediaItem& item);

}  // namespace corvetail::app::downloads
