#pragma once
// What the lanes do with a prepared download besides asking for its chunks: start its
// completion once it holds every chunk (once per ".part" file, whichever lane gets there first),
// and hand a download of the express lane over to the background lane.
#include <string_view>

#include "app/downloads/completion/completion_task.hpp"
#include "app/downloads/jobs/attention.hpp"

namespace corvetail::app::downloads {

/// Claims the job's completion from its part writer and, when granted, records the content id
/// as finalizing and spawns its completion task; a claim another lane holds releases the job
/// with a line. Whether a completion started.
bool spawn_download_job(DownloadJob job, const LaneContext& lane);

/// The express lane gives the download up: it leaves the express set, the lanes' set and the
/// recent gestures, its sources are kept as confirmed while chunks are missing, it is listed as
/// waiting in the background lane, and (its first source, else `fallback`, with the content id)
/// goes on the demotion queue. The bytes stay in the ".part".
void demote_express_job(DownloadJob job, const AppState& state, RecentGestures& gestures, const p2p::PeerId& fallback,
                        std::string_view reason);

}  // namespace corvetail::app::downloads
