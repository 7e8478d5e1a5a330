#pragma once
// A video the user abandoned (less than 12 h ago) is not fetched in the background while the
// network is metered: its request waits in the lane's held list, asking nothing, until the
// network is unmetered again or the abandonment expires. A desktop (mode 0) never holds.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/downloads/background/background_failure.hpp"

namespace corvetail::app::downloads {

/// Content id -> the peer its request asks first.
using HeldRequests = std::map<std::string, p2p::PeerId, std::less<>>;

/// True when the request went into `held` (its content id then leaves `tried`); the line is
/// written only for a content id not held before.
bool hold_abandoned_on_metered(std::string_view cid, const p2p::PeerId& peer, const AppState& state,
                               HeldRequests& held, CidNames& tried);

/// The held requests let go, each with its line, taken out of `held` in content id order.
std::vector<MediaGesture> release_held_requests(HeldRequests& held, const AppState& state);

}  // namespace corvetail::app::downloads
