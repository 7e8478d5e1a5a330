#pragma once
// The commands that steer transfers already under way or about to start: they change shared
// state (an upload's cancel flag, the lanes' cancels, the media in view, the seek target, the
// prefetch switch) and answer null at once; the lanes and the send pipeline act on the change
// on their next turn. A content id that is not 64 lower-case hex digits is refused.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

inline constexpr const char* kInvalidMediaId = "Identificador de medio no válido";

std::span<const CommandEntry> download_control_commands();

/// {uploadId}: the upload stops at its next check point; an unknown id changes nothing.
CommandFuture cancel_upload(CommandEnv env, CommandArgs args);
/// {cid}: the source hub forgets it and the lane that runs its download, now or once it starts,
/// drops it (its part file stays).
CommandFuture cancel_media_download(CommandEnv env, CommandArgs args);
/// The source hub forgets every object; the background lane gives way at its next turn, ending
/// its request window and letting go of the cancels and the objects it already tried.
CommandFuture cancel_all_media_downloads(CommandEnv env, CommandArgs args);
/// {cid, byteOffset}: the player's seek, through the seek gate to the seek router.
CommandFuture seek_media_download(CommandEnv env, CommandArgs args);
/// {cid or null}: the media the user looks at.
CommandFuture set_media_attention(CommandEnv env, CommandArgs args);
/// {enabled}: the switch at once; the setting "media:prefetch_enabled" ("1" or "0") after.
CommandFuture set_prefetch_enabled(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
