#pragma once
// The shared handles the HLS piece builders of the media server need: where media lives, the
// store, the media-peer cache, the view of downloads under way, the clock and the process-wide
// tables of the builders. The media server makes one at start and hands it to every request.
#include <filesystem>
#include <memory>
#include <mutex>
#include <semaphore>

#include "app/media_server/segments/hls_cut.hpp"
#include "app/media_server/segments/partial_download_view.hpp"
#include "app/state/media/media_peer_cache.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

class PartialLayoutCache;
class PartialPieceTables;
class FullDownloadTriggers;

struct HlsSegmentsContext {
  std::filesystem::path data_folder;
  std::filesystem::path media_root;
  core::SqliteStorePtr store;
  std::shared_ptr<MediaPeerCache> peer_cache;
  std::shared_ptr<PartialDownloadView> downloads;  ///< the base view: nothing downloading
  std::shared_ptr<p2p::TimerSource> clock;
  std::shared_ptr<CutCache> cuts;
  std::shared_ptr<PartialLayoutCache> layouts;
  std::shared_ptr<PartialPieceTables> partial_tables;
  std::shared_ptr<FullDownloadTriggers> triggers;
  /// A build from a whole video holds the file and its pieces in memory: one runs at a time.
  std::shared_ptr<std::mutex> whole_builds;
  /// The media server's disk concurrency cap, taken by a whole-video build; none: no cap.
  std::shared_ptr<std::counting_semaphore<>> disk_permits;
};

/// A context with fresh tables and the view where nothing is downloading.
HlsSegmentsContext make_hls_segments_context(std::filesystem::path data_folder, std::filesystem::path media_root,
                                         core::SqliteStorePtr store, std::shared_ptr<MediaPeerCache> peer_cache,
                                         std::shared_ptr<p2p::TimerSource> clock);

}  // namespace corvetail::app
