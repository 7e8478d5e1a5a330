/*
 * Answers at once with the running program's build id as JSON text.
 */
#include "app/commands/system/system_command_bodies.hpp"
#include "app/program/build_id.hpp"

namespace corvetail::app {

CommandFuture get_app_version(CommandEnv, CommandArgs) {
  return ready_answer(json_answer(std::string(build_id())));
}

}  // namespace corvetail::app
