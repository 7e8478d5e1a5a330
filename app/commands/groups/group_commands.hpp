#pragma once
// The group and invitation commands this subsystem answers, for the dispatcher.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> group_commands();

}  // namespace corvetail::app
