#pragma once
// Live albums that moved from plain to sealed manifests owe their followers the manifest key,
// which travels in the album card: each such album is marked "live-reseal-pending:<album>"
// with the group its card went to. 180 s after start-up, and 600 s after each pass ends, a pass
// sends each marked album's card into its group again as a live card, in key order, and clears
// the mark once the sending succeeded; a failure stays for the next pass. A mark without a
// group is never sent and never cleared.
//
//   spawn(io, p2p::boxed(live_reseal_task(state)));   // the "live_album_reseal_task" slot
#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

/// One pass; blocking.
void live_reseal_pass(const AppState& state);

p2p::Task<void> live_reseal_task(AppState state);

}  // namespace corvetail::app
