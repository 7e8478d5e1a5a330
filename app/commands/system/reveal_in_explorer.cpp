#include "app/commands/run_blocking.hpp"
#include "app/commands/system/system_command_bodies.hpp"
#include "app/desktop/file_manager.hpp"

namespace corvetail::app {

// Shows where an existing file or folder lies (an exported log, say); the file itself is never
// opened, so a path from anywhere cannot start a program.
CommandFuture reveal_in_explorer(CommandEnv, CommandArgs args) {
  auto path = args.text("path");
  if (!path) return ready_answer(command_failure(path.error()));
  return run_blocking([path = std::move(*path)]() -> CommandAnswer {
    if (auto shown = show_in_file_manager(path); !shown) return command_failure(shown.error());
    return null_answer();
  });
}

}  // namespace corvetail::app
