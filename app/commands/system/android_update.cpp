#include "app/commands/system/system_command_bodies.hpp"

namespace corvetail::app {

// The interface is shared with the phone build, which updates itself from a signed package.
// A desktop node has no such update: the four commands fail at once, touching nothing.
CommandFuture android_update_unsupported(CommandEnv, CommandArgs) {
  return ready_answer(command_failure("unsupported-platform"));
}

}  // namespace corvetail::app
