#pragma once
// Giving the user a usable copy of a media object held here. A sealed object is decrypted as a
// stream into a hidden file in the Downloads folder (else Documents, else the data folder) and
// takes its name only once its tag has checked; a plain object moves into its group's folder
// of the media root and the media index follows it. Names that exist are never replaced: the
// collision names are tried until one is free. An object not complete here is asked of the
// background lane and the answer is "downloading".
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> save_media_commands();

/// {cid, filename}: the path of the copy or of the moved file, or "downloading".
CommandFuture save_media_to_disk(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
