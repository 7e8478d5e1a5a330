#pragma once
// The private chat's inbox commands:
//   pchat_poll_now   ends the inbox poll's pause at once (and makes the account state poll
//                    again); answers null without waiting for the poll.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> pchat_inbox_commands();

}  // namespace corvetail::app
