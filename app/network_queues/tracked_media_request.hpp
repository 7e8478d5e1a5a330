#pragma once
// What `AppState::request_media_tracked` gives back: the request's progress queue, readable at
// once, and the send of its command, which the caller runs beside it.
#include "app/network_queues/swarm_command.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::app {

struct TrackedMediaRequest {
  p2p::Receiver<MediaTrackEvent> progress;
  p2p::BoxFuture<void> queued;
};

}  // namespace corvetail::app
