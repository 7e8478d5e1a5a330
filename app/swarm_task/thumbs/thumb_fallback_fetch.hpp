#pragma once
// The fetcher of the thumbnail fallback queue: for each thumbnail a peer's batch did not bring,
// it asks that peer for the thumbnail object over the chunked media protocol, one META and one
// CHUNK of the whole object (at most 4 MiB: a thumbnail is small), and keeps the bytes through
// the whole-object saving step (hash and content filter checks, "media-ready"). One object at
// a time; an object already on disk is not asked for. It ends when the queue closes.
#include <cstdint>
#include <memory>

#include "app/state/media/thumb_fallback_queue.hpp"
#include "app/swarm_task/media_v1/save_media.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::uint64_t kFallbackThumbMax = 4 * 1024 * 1024;

struct ThumbFallbackFetch {
  std::shared_ptr<ThumbFallbackQueue> queue;
  MediaV1Disk disk;
  SwarmCommandSender commands;
  std::shared_ptr<InterfaceEvents> events = std::make_shared<NoInterfaceEvents>();
};

p2p::BoxFuture<void> thumb_fallback_fetcher(ThumbFallbackFetch parts);

}  // namespace corvetail::app::swarm_task
