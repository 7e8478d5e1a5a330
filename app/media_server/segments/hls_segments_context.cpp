/*
 * Builds the one bundle of handles that the piece builders share, taking over the caller's paths
 * and store and creating the empty caches, tables and build mutex. Copies of the result share
 * those tables through their shared pointers, while a second call makes a separate set. The extra
 * includes are needed because the header only forward-declares three of the types constructed
 * here.
 */
#include "app/media_server/segments/hls_segments_context.hpp"

#include "app/media_server/segments/full_download_trigger.hpp"
#include "app/media_server/segments/partial_layout_cache.hpp"
#include "app/media_server/segments/partial_video_segments.hpp"

namespace corvetail::app {

HlsSegmentsContext make_hls_segments_context(std::filesystem::path data_folder, std::filesystem::path media_root,
                                         core::SqliteStorePtr store, std::shared_ptr<MediaPeerCache> peer_cache,
                                         std::shared_ptr<p2p::TimerSource> clock) {
  // `clock` is copied, not moved, because the cut cache receives the same time source further
  // down.
  return HlsSegmentsContext{.data_folder = std::move(data_folder),
                          .media_root = std::move(media_root),
                          .store = std::move(store),
                          .peer_cache = std::move(peer_cache),
                          .downloads = std::make_shared<PartialDownloadView>(),
                          .clock = clock,
                          .cuts = std::make_shared<CutCache>(clock),
                          .layouts = std::make_shared<PartialLayoutCache>(),
                          .partial_tables = std::make_shared<PartialPieceTables>(),
                          .triggers = std::make_shared<FullDownloadTriggers>(),
                          .whole_builds = std::make_shared<std::mutex>(),
                          .disk_permits = nullptr};
}

}  // namespace corvetail::app
