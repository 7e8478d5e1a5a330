#pragma once
// Read-only figures of media storage and downloads: the media files on disk per group, what
// the download scheduler runs and which partial downloads wait on disk, and the vault's media
// per group of origin. Private chats count in totals but never appear by name.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> media_overview_commands();

/// {total_bytes, total_files, total_groups, groups, …, offer, cleaning}: groups largest first;
/// `offer` names what these figures count for a clean-up to remove.
CommandFuture get_media_storage_breakdown(CommandEnv env, CommandArgs args);
/// {active, express_queued, background_queued, partials, prefetch_enabled}; never fails.
CommandFuture get_downloads_overview(CommandEnv env, CommandArgs args);
/// [{group_id, group_name, count}], largest first, private chats left out.
CommandFuture get_media_group_counts(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
