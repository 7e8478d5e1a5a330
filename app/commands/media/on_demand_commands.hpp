#pragma once
// The commands through which the interface asks for media now or ahead of time: a fetch on
// demand (answered at once; the transfer runs in a task of its own), a prefetch of an object and
// a prefetch of a video's start. The prefetches answer one status text.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> on_demand_commands();

/// {cid, groupId, author?, origin?}: null.
CommandFuture fetch_media_on_demand(CommandEnv env, CommandArgs args);
/// {cid, author?}: "disabled", "on_disk", "parked", "deferred" or "requested".
CommandFuture prefetch_media(CommandEnv env, CommandArgs args);
/// {cid, author?}: "disabled", "skipped", "announced", "deferred" or "requested".
CommandFuture prefetch_video_start(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
