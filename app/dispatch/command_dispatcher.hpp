#pragma once
// dispatch_command: the one handler the shell gives every interface call. It picks the
// command by its exact name and hands the invocation to it; it keeps nothing between calls.
//
//   CommandDispatcher dispatcher(env, runtime.io(), all_command_tables());
//   if (!dispatcher.dispatch_command(invocation)) invocation.respond(command_failure(command_not_found(name)));
//
// Every name of the command list is routed: a name that no subsystem's table provides yet
// answers "Función no disponible todavía: <name>". `restart_app` and `get_mobile_app_state`
// run on the calling thread; every other command runs as a task of its own on the runtime, so
// calls overlap freely and answer in any order.
#include <array>
#include <span>
#include <vector>

#include "app/commands/command_entry.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/invocation.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app {

class CommandDispatcher {
 public:
  /// Throws std::logic_error when a table names a command outside the list or a command twice:
  /// both are faults of the program, caught by the first start.
  CommandDispatcher(CommandEnv env, asio::io_context& io, std::span<const std::span<const CommandEntry>> tables);

  /// True: the invocation now belongs to its command, which answers it. False: no command has
  /// that name and the invocation is left untouched (unanswered).
  bool dispatch_command(Invocation& invocation);

  /// Dispatches, answering "Command <name> not found" for a name no command has.
  void dispatch_or_reject(Invocation invocation);

 private:
  void run_inline(CommandBody body, Invocation invocation);
  void run_as_task(CommandBody body, Invocation invocation);

  CommandEnv env_;
  asio::io_context& io_;
  std::array<CommandBody, kCommandCount> bodies_{};
};

}  // namespace corvetail::app
