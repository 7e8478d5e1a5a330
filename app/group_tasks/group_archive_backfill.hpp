#pragma once
// Once per program start, a while after start-up: every group goes on the activation queue, so
// that each one gets its directory entry and archive registration, and every private chat that
// is neither archived, only previewed nor blocked has its record prepared again, which
// re-registers it with the Nerve nodes. The chats are paced so that the Nerve nodes are not
// hit all at once.
//
//   spawn_archive_backfill(state);   // from the network start's setup
#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

p2p::Task<void> archive_backfill(AppState state);
void spawn_archive_backfill(const AppState& state);

}  // namespace corvetail::app
