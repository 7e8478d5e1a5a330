// The invitation file and the deep link the program was started with, or that a later launch
// handed over before the account was made: each is handed to the interface once, by the first
// call that asks. Taking one may rewrite or remove the data root's file that keeps them
// (startup_items.hpp), so each runs as blocking work.
#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/run_blocking.hpp"

namespace corvetail::app {

CommandFuture take_startup_invitation(CommandEnv env, CommandArgs) {
  return run_blocking([items = env.state.startup_items] { return json_answer(items->take_invitation()); });
}

CommandFuture take_startup_deep_link(CommandEnv env, CommandArgs) {
  return run_blocking([items = env.state.startup_items] { return json_answer(items->take_deep_link()); });
}

}  // namespace corvetail::app
