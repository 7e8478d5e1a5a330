#pragma once
// The node's cache of HLS pieces by CID, shared by the media server and the network side.
// The mutex is held for one call or a few, never across a read of the disk or a build.
#include <memory>
#include <mutex>

#include "core/node/hls_cache.hpp"

namespace corvetail::app {

struct MediaPeerCache {
  explicit MediaPeerCache(std::shared_ptr<p2p::TimerSource> clock) : cache(core::kHlsPieceCacheBudget, std::move(clock)) {}
  std::mutex mutex;
  core::HlsPieceCache cache;
};

}  // namespace corvetail::app
