#pragma once
// Once per start: groups whose stored creation time is missing, or later than their own first
// message, or that name no creator, look up their sealed card in the distributed hash table and
// take the description it carries, so that the record learns its real creation time (and a
// proper name) and its creator.
//
//   spawn(io, boxed(group_meta_sweep(state, store, emit)));
#include "app/program/launch_args.hpp"
#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

/// Whether the group's record wants its card looked up: no positive creation time, a message
/// older than it, or no creator named.
bool wants_meta_lookup(const core::Group& group, std::int64_t first_message_at);

/// After 90 s, each group that wants it: one lookup (answered within 4 s or passed over), the
/// merge, the save when the creation time, the name or the creator changed, `groups-changed`
/// when one of the first two did, then 2 s.
p2p::Task<void> group_meta_sweep(AppState state, core::SqliteStorePtr store, EmitEvent emit);

}  // namespace corvetail::app
