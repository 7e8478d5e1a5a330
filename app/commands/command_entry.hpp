#pragma once
// A command as its subsystem offers it to the dispatcher: the exact name and the body. The body
// decodes its arguments (CommandArgs), does its work and resolves once with its answer; work
// that touches the disk runs through `run_blocking` so it never holds a runtime worker.
//
//   CommandFuture mark_group_read(CommandEnv env, CommandArgs args);
//   std::span<const CommandEntry> group_commands();   // one table per subsystem
#include <span>
#include <string_view>

#include "app/commands/command_answer.hpp"
#include "app/commands/command_args.hpp"
#include "app/commands/command_env.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::app {

using CommandFuture = p2p::BoxFuture<CommandAnswer>;
using CommandBody = CommandFuture (*)(CommandEnv env, CommandArgs args);

/// The answer of a command that needed no waiting (or failed on its arguments).
inline CommandFuture ready_answer(CommandAnswer answer) { return p2p::ready_future(std::move(answer)); }

struct CommandEntry {
  std::string_view name;
  CommandBody body = nullptr;
};

}  // namespace corvetail::app
