#pragma once
// The program's start-up: from the command line and the data folders to a ready node (open
// store, identity, built swarm, shared state, bound media listener), which then runs until it
// is told to stop. Every step runs once, in order; a fatal step ends start-up with its short
// English text on the error output and exit code 1. Its last step starts the network task;
// until the interface exists the node runs headless, and the log says so in one line.
//
//   return run(args, std::cout, std::cerr, protection, wait_for_ctrl_c);
#include <functional>
#include <iosfwd>
#include <span>
#include <string>

#include "core/platform/data_protection.hpp"

namespace corvetail::app {

/// What a running node waits on before it stops (Ctrl-C in the program, a latch in tests).
using WaitForStop = std::function<void()>;

/// Runs start-up with the program's arguments (without the program name), prints the
/// account's peer id on `out`, waits with `wait_for_stop` and stops cleanly: 0. A second
/// launch on a data root in use hands its arguments to the running one: 0. A fatal step
/// prints its text on `err`: 1.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const core::DataProtection& protection, const WaitForStop& wait_for_stop);

}  // namespace corvetail::app
