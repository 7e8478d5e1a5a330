#pragma once
// A lifted park puts its object back into a lane: the express lane when the user is on it at
// that moment (in view, opened less than 5 s ago, or played less than 15 s ago), the background
// lane otherwise. The peer to ask first is the hint's peer, or `fallback` (the node's own peer)
// for an expiry.
#include <string_view>

#include "app/downloads/lane_records.hpp"
#include "app/downloads/sources/source_hub.hpp"
#include "app/state/state.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kRequeueRecentActivation = std::chrono::seconds(5);

enum class RequeueLane : std::uint8_t { Express = 0, Background = 1 };

RequeueLane requeue_lane_for(std::string_view cid, const AppState& state, p2p::Instant now);

/// Sends the hint's object to its lane (a closed queue drops it) and says so in the log.
void requeue_lifted_park(const AppState& state, const p2p::PeerId& fallback, const RequeueHint& hint);

}  // namespace corvetail::app::downloads
