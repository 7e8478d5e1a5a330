#pragma once
// Connects the commands' gossip effects (publish, leave a topic, announce membership) to the
// network task's queue. Each is offered without waiting: a command must never hold the
// interface's call because the network loop is busy.
namespace corvetail::app {

class AppState;

void connect_command_gossip(AppState& state);

}  // namespace corvetail::app
