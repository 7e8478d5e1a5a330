/*
 * Lets the user ask for an inbox poll now, answering null at once without waiting for the poll.
 */
#include "app/commands/pchat/inbox_commands.hpp"

#include "app/pchat/service/pchat_service.hpp"

namespace corvetail::app {
namespace {

CommandFuture pchat_poll_now(CommandEnv env, CommandArgs) {
  const auto& service = env.state.pchat_service;
  if (!service) return ready_answer(command_failure("La aplicación aún está arrancando. Inténtalo en unos segundos."));
  // Counted before the wake-up, so whoever wakes finds the request already there.
  ++service->poll_requests();
  service->inbox_poll_wake().notify();
  return ready_answer(null_answer());
}

}  // namespace

std::span<const CommandEntry> pchat_inbox_commands() {
  static constexpr CommandEntry kTable[] = {
      {"pchat_poll_now", pchat_poll_now},
  };
  return kTable;
}

}  // namespace corvetail::app
