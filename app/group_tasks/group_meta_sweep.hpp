#pragma once
// Once per start: groups whose stored creation time is missing, or later than their own first
// message, look up their sealed card in the distributed hash table and take the description
// it carries, so that the record learns its real creation time (and a proper name).
//
//   spawn(io, boxed(group_meta_sweep(state, store, emit)));
#include "app/program/launch_args.hpp"
#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

/// Whether the group's record wants its card looked up: no positive creation time, or a
/// message older than it.
bool wants_meta_lookup(std::int64_t created_at, std::int64_t first_message_at);

/// After 90 s, each group that wants it: one lookup (answered within 4 s or passed over), the
/// merge, the save and `groups-changed` when the creation time or the name changed, then 2 s.
p2p::Task<void> group_meta_sweep(AppState state, core::SqliteStorePtr store, EmitEvent emit);

}  // namespace corvetail::app
