#pragma once
// From the express lane's loop: the express requests of every source that has just gone mute are
// asked again of the downloads' other sources, and a download whose only source went mute asks
// for a rescue while its object has the user's attention.
#include <optional>
#include <string>
#include <vector>

#include "app/downloads/jobs/attention.hpp"
#include "app/downloads/preparation/download_job.hpp"
#include "app/downloads/transfer/lane_transfers.hpp"
#include "app/downloads/transfer/segment_fetch.hpp"
#include "p2p/core/futures_unordered.hpp"

namespace corvetail::app::downloads {

/// Requests of urgency below this are asked again elsewhere.
inline constexpr std::uint8_t kReaskedUrgencyBelow = 3;

/// `transfers` starts each request asked again (the express lane's), which goes into `running`.
void reassign_mute_source_chunks(const AppState& state, std::vector<DownloadJob>& jobs,
                                 const std::optional<std::string>& playing, const RecentGestures& gestures,
                                 SegmentFetches& fetches, LaneTransfers& transfers,
                                 p2p::FuturesUnordered<ChunkTaskResult>& running, p2p::Instant now);

}  // namespace corvetail::app::downloads
