/*
 * Answers at once with totals computed from the Nerve statistics as merged for the current time.
 */
#include "app/commands/network/network_command_bodies.hpp"
#include "app/state/network/nerve_totals.hpp"

namespace corvetail::app {

CommandFuture get_network_stats(CommandEnv env, CommandArgs) {
  return ready_answer(json_answer(network_totals(env.state.nerve_stats->merged(env.state.timers->now()))));
}

}  // namespace corvetail::app
