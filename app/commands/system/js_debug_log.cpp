/*
 * Appends the page's `msg` text to the UI log on the blocking pool, answering null once it is
 * written and the error's text if it is not.
 */
#include "app/commands/run_blocking.hpp"
#include "app/commands/system/system_command_bodies.hpp"
#include "app/commands/system/ui_log.hpp"

namespace corvetail::app {

CommandFuture js_debug_log(CommandEnv, CommandArgs args) {
  auto message = args.text("msg");
  if (!message) return ready_answer(command_failure(message.error()));
  return run_blocking([message = std::move(*message)]() -> CommandAnswer {
    if (auto written = append_ui_log(message); !written) return command_failure(written.error());
    return null_answer();
  });
}

}  // namespace corvetail::app
