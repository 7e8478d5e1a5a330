#pragma once
// The group list's figures for each group: the stored record joined with counts, the newest
// message and unread counts from the messages, which group is open and the unseen-media tally.
// Building first gives every group without a read marker one at its newest message and moves
// markers over the user's own messages, so the unread counts that follow start from there.
#include <optional>
#include <string>
#include <vector>

#include "app/commands/groups/group_summary.hpp"
#include "app/state/state_groups.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// One summary per group, in the order given. A failed lookup counts as no data for it; a failed
/// marker write is ignored. Takes the tally's lock for the per-group loop (callers may hold the
/// open group's lock, never the other way round).
std::vector<GroupSummary> build_group_summaries(core::SqliteStore& store, ByteView own_peer_id,
                                                const std::optional<std::string>& open_group,
                                                const GroupParts& groups, const std::vector<core::Group>& records);

}  // namespace corvetail::app
