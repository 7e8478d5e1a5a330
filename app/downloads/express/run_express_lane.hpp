#pragma once
// The express lane's task: each pass waits (at most 50 ms, on the lane's timer source) for the
// first ready of, in this order, a gesture, a seek, a reply the background lane passed on, an
// init result, a provider-search report, a finished request, the disk catching up with a
// download it held back, or the timer; handles it; then maintains, tops up, publishes and
// activates. It ends when its gesture queue closes.
#include "app/downloads/express/express_lane.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {

p2p::Task<void> run_express_lane(ExpressLaneParts parts);

}  // namespace corvetail::app::downloads
