#pragma once
// On a metered network the background lane does not go on fetching a video the user abandoned
// in the last 12 hours: its download is let go (the ".part" and its side record stay on disk)
// and the object is held, with the peer to ask first, until the lane takes it up again. A
// download the express lane holds is left alone, and so is every download on an unmetered
// network or a desktop.
#include <string>
#include <utility>
#include <vector>

#include "app/downloads/background/background_failure.hpp"
#include "app/downloads/background/metered_hold.hpp"
#include "app/downloads/preparation/download_job.hpp"
#include "app/state/state.hpp"

namespace corvetail::app::downloads {

/// Removes the qualifying jobs from `active` (releasing their sources) and holds their objects;
/// what was known of each released one (content id, the background lane's figures).
std::vector<std::pair<std::string, RunningDownload>> release_abandoned_videos(std::vector<DownloadJob>& active,
                                                                              const AppState& state, HeldRequests& held,
                                                                              CidNames& tried,
                                                                              const p2p::PeerId& own_peer);

}  // namespace corvetail::app::downloads
