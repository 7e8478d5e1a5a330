#pragma once
// Entering and leaving the open group's screen: the open-group slot (leaving a group's backfill
// behind when another group is entered) and the history-sync tracker's restart on entry.
#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

/// Makes `group_id` the open group and answers the one open before. A different previous group
/// loses its running history backfill; the lock is released before that.
std::optional<std::string> set_current_group(const AppState& state, const std::string& group_id);

/// Restarts the group's tracker entry with `local_count` (and `authoritative` when set).
void note_group_sync_count(const AppState& state, const std::string& group_id, std::uint64_t local_count,
                           bool authoritative);

}  // namespace corvetail::app
