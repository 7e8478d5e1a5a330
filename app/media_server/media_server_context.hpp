#pragma once
// The shared handles of the local media server. Built once at start-up; every connection task
// holds a copy (the handles inside are shared). Each table has its own mutex, held for one
// lookup or update, never across a wait.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <utility>

#include "app/media_server/media_downloads.hpp"
#include "app/media_server/media_wishes.hpp"
#include "app/media_server/segments/hls_segments_context.hpp"
#include "app/state/player_activity.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

class CushionTable;

using MediaClock = std::chrono::steady_clock;

/// A map from text to a value behind its own mutex.
template <class Key, class Value>
struct LockedMap {
  std::mutex mutex;
  std::map<Key, Value> entries;
};

/// A thumbnail made on demand: its bytes and type, and whether to keep it in the thumbnail
/// folder.
struct MadeThumbnail {
  Bytes bytes;
  std::string content_type;
  bool keep = true;
};

/// Makes a picture of `side` pixels at JPEG `quality` from a stored image or video (plain bytes
/// and their type); nothing when it cannot.
using ThumbnailMaker =
    std::function<std::optional<Bytes>(const Bytes& plain, const std::string& content_type, int side, int quality)>;

struct MediaServerContext {
  /// 32 lower-case hex characters; every path begins with "/" and it.
  std::string access_key;
  /// The time of every wait, hold and elapsed time the server measures; the server's own
  /// steady timers when none is given (tests hand in the hand-driven clock).
  std::shared_ptr<p2p::TimerSource> clock;
  /// The origin of the page that loads media, read at every answer (the interface may start
  /// after the server).
  std::function<std::string()> allowed_origin;
  core::SqliteStorePtr store;
  std::filesystem::path data_folder;
  /// The downloads under way (the same view the piece builders of `pieces` hold).
  std::shared_ptr<MediaDownloads> downloads = std::make_shared<MediaDownloads>();
  /// The HLS piece builders' handles: the media-object cache, layouts, cut cache, triggers.
  HlsSegmentsContext pieces;
  std::shared_ptr<MediaWishes> wishes;  ///< never null once the server runs
  /// Queues a CID for the debug fetch; false when the queue is full.
  std::function<bool(std::string)> queue_debug_fetch;
  /// Empty until the thumbnail makers exist: thumbnails are then only read, never made.
  ThumbnailMaker make_thumbnail;

  /// The node's, where the download lanes see the video play.
  std::shared_ptr<PlayerActivity> player_activity = std::make_shared<PlayerActivity>();
  std::shared_ptr<LockedMap<std::string, std::uint64_t>> hls_seek_hints =
      std::make_shared<LockedMap<std::string, std::uint64_t>>();
  std::shared_ptr<LockedMap<std::pair<std::string, std::string>, std::size_t>> hls_segment_positions =
      std::make_shared<LockedMap<std::pair<std::string, std::string>, std::size_t>>();
  std::shared_ptr<CushionTable> cushion;

  std::chrono::milliseconds segment_hold_limit{100'000};
  std::chrono::milliseconds fast_refusal_grace{15'000};
  std::chrono::milliseconds whole_download_window{30'000};
  std::chrono::milliseconds slow_request{250};

  /// The disk concurrency cap: taken around every disk read of a request.
  std::shared_ptr<std::counting_semaphore<>> disk_permits;
  std::uint32_t disk_cap = 0;
};

}  // namespace corvetail::app
