#pragma once
// Restarting the program: a request stops the running node the way Ctrl-C does (a SIGTERM to
// this process, which the program waits for), and once it has stopped cleanly the program
// replaces itself with a new start of the same executable and arguments.
//
//   request_restart();                                   // any thread
//   ... run() returns ...
//   if (restart_requested()) restart_process(argv);      // main, after the clean-up
namespace corvetail::app {

void request_restart();
bool restart_requested();

/// Unblocks the stop signals (a new start must receive them) and executes the program again.
/// Returns only when that fails.
void restart_process(char** argv);

}  // namespace corvetail::app
