#pragma once
// The network view's read-only commands: the node itself, its connected peers, its connection
// status, the Nostr client's state and the totals Nerve nodes report. None changes stored state.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> network_commands();

}  // namespace corvetail::app
