#pragma once
// Starting the program afresh when it can no longer rescue itself: the new start that start-up
// prepared (restart_command.hpp: the same data root, the launch's lasting options and the page's
// address), once this process has ended.
//
//   ... much later, on a thread that found the node stuck ...
//   restart_program(restart, reason);                   // never returns
// The new instance starts only once this process has ended: until then this one holds the
// data root's lock, and a new instance would hand its arguments over and leave.
#include <string_view>

#include "app/program/restart_command.hpp"

namespace corvetail::app {

/// Logs `reason` at error level straight to the log file and flushes it, arranges for
/// `restart`'s new start to begin as an independent process once this one has ended, and ends
/// this process at once with exit code 0, without any shutdown work.
[[noreturn]] void restart_program(const ProgramRestart& restart, std::string_view reason);

}  // namespace corvetail::app
