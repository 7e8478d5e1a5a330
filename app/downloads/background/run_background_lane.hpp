#pragma once
// The background lane's task: its cycles one after another, each wait on the lane's timer
// source (hand-driven in tests). The init phase waits for a preparation only while no download
// runs, and then until the first ends; the others carry on across cycles. The broad wait takes
// chunk results as they come, ends when a preparation ends, and ticks every 100 ms; a cycle ends
// with a 50 ms sleep; with nothing to do the lane waits at most 15 s (less when a retry comes
// due) for a request, a provider-search report or a chunk result. It ends when its request
// queue closes, letting its downloads go with their bytes kept.
#include "app/downloads/background/background_lane.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {

p2p::Task<void> run_background_lane(BackgroundLaneParts parts);

}  // namespace corvetail::app::downloads
