#pragma once
// The network view's commands: the node itself, its connected peers, its connection status, the
// Nostr client's state and the totals Nerve nodes report (all read-only); the bootstrap and
// Nerve node lists, dialling a node by a typed address, and the bootstrap volunteer switch.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> network_commands();

}  // namespace corvetail::app
