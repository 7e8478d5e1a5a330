#include "app/commands/system/system_command_bodies.hpp"

namespace corvetail::app {

// The firewall task's question, as the interface sees it: open or not, and the user's answer.
// Neither command waits for the task; an answer with no question open changes nothing.

CommandFuture firewall_consent_pending(CommandEnv env, CommandArgs) {
  return ready_answer(json_answer(env.state.firewall_consent->pending()));
}

CommandFuture respond_firewall_consent(CommandEnv env, CommandArgs args) {
  auto accept = args.boolean("accept");
  if (!accept) return ready_answer(command_failure(accept.error()));
  env.state.firewall_consent->respond(*accept);
  return ready_answer(null_answer());
}

}  // namespace corvetail::app
