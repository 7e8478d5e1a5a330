#pragma once
// Where the account's media lives and moving it: the media folder setting (read, set, back to
// the default), the check of the storage volumes, the split of a chosen folder into "media" and
// "lethe", and the migrations between the default folder and the chosen one.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> storage_commands();

}  // namespace corvetail::app
