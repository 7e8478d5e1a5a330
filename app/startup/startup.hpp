#pragma once
// The program's start-up: from the command line and the data folders to a ready node (open
// store, identity, built swarm, shared state, bound media listener), which then runs until it
// is told to stop. A command line it refuses ends it first, with a Spanish line on the error
// output and exit code 2. Every step runs once, in order; a fatal step ends start-up with its
// short English text on the error output and exit code 1. Its last step starts the network task;
// then the interface runs until the program should stop (or, without one, the node runs
// headless, and the log says so in one line).
//
//   return run(args, std::cout, std::cerr, protection, open_window_or_browser);
#include <functional>
#include <iosfwd>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "app/shell/interface_start.hpp"
#include "core/platform/data_protection.hpp"

namespace corvetail::app {

/// What a running node waits on before it stops (Ctrl-C in the program, a latch in tests).
using WaitForStop = std::function<void()>;

/// Opens the interface on the ready node and runs it until the program should stop; its
/// failure to open is fatal.
using RunInterface = std::function<tl::expected<void, std::string>(InterfaceStart& node)>;

/// Runs start-up, then `run_interface`, then stops the node: 0, or 1 after a fatal step. A
/// restart asked for meanwhile then replaces the process with its new start (1 when it cannot).
/// Before anything else happens, a command line refused gets its line on `err` (2), and
/// `--help` and `--version` are answered on `out` (0).
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const core::DataProtection& protection, const RunInterface& run_interface);

/// Runs start-up with the program's arguments (without the program name), prints the
/// account's peer id on `out`, waits with `wait_for_stop` and stops cleanly: 0. A second
/// launch on a data root in use hands its arguments to the running one: 0. A fatal step
/// prints its text on `err`: 1.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const core::DataProtection& protection, const WaitForStop& wait_for_stop);

}  // namespace corvetail::app
