#pragma once
// A command's blocking work, then the announcements it collected: the content ids are offered
// to the distributed hash table one after the other (each waiting for room in the network
// task's queue) once the work succeeded, and the command answers after the last one.
#include <memory>
#include <string>
#include <vector>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

using ProvideList = std::shared_ptr<std::vector<std::string>>;

CommandFuture announce_after(SwarmCommandSender tx, ProvideList provide, CommandFuture work);

}  // namespace corvetail::app
