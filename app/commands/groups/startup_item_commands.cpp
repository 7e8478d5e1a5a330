// The invitation file and the deep link the program was started with: each is handed to the
// interface once, by the first call that asks.
#include "app/commands/groups/group_command_bodies.hpp"

namespace corvetail::app {

CommandFuture take_startup_invitation(CommandEnv env, CommandArgs) {
  return ready_answer(json_answer(env.state.startup_args->take_invitation()));
}

CommandFuture take_startup_deep_link(CommandEnv env, CommandArgs) {
  return ready_answer(json_answer(env.state.startup_args->take_deep_link()));
}

}  // namespace corvetail::app
