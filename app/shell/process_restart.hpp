#pragma once
// Restarting the program: a request stops the running node the way Ctrl-C does (a SIGTERM to
// this process, which the program waits for), and once it has stopped cleanly the program
// replaces itself with the new start that start-up prepared (restart_command.hpp).
//
//   request_restart();                                   // any thread
//   ... the node stops and is gone ...
//   if (restart_requested()) restart_process(restart);   // start-up, after the clean-up
#include "app/program/restart_command.hpp"

namespace corvetail::app {

void request_restart();
bool restart_requested();

/// Unblocks the stop signals (a new start must receive them) and replaces this process with
/// `restart`'s new start. Returns only when that fails.
void restart_process(const ProgramRestart& restart);

}  // namespace corvetail::app
