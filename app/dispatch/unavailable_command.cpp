/*
 * Fills the dispatcher's empty slots, so that a listed name always has a callable body.
 */
#include "app/dispatch/unavailable_command.hpp"

namespace corvetail::app {

CommandFuture unavailable_command(CommandEnv, CommandArgs args) {
  return ready_answer(command_failure("Función no disponible todavía: " + args.command()));
}

}  // namespace corvetail::app
