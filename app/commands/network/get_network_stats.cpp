#include "app/commands/network/nerve_totals.hpp"
#include "app/commands/network/network_command_bodies.hpp"

namespace corvetail::app {

// No Nerve report is kept in the shared state yet, so the totals are those of no fresh report.
CommandFuture get_network_stats(CommandEnv env, CommandArgs) {
  return ready_answer(json_answer(network_totals({}, env.state.timers->now())));
}

}  // namespace corvetail::app
