#include "app/commands/system/system_command_bodies.hpp"

namespace corvetail::app {

// The program goes away and starts again, so the call is never answered: the interface's next
// sight of this node is the new start.
CommandFuture restart_app(CommandEnv env, CommandArgs) {
  env.shell->restart();
  return p2p::never_future<CommandAnswer>();
}

}  // namespace corvetail::app
