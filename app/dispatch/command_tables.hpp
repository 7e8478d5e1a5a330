#pragma once
// Every subsystem's command table, in one list for the dispatcher. A subsystem that offers
// commands adds its table here with one line.
#include <span>
#include <vector>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::vector<std::span<const CommandEntry>> all_command_tables();

}  // namespace corvetail::app
