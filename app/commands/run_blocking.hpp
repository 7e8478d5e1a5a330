#pragma once
// Runs a command's disk work on the blocking pool and resolves with its answer. A job that
// throws answers with the exception's text rather than leaving the interface waiting.
#include <functional>

#include "app/commands/command_answer.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::app {

p2p::BoxFuture<CommandAnswer> run_blocking(std::function<CommandAnswer()> job);

}  // namespace corvetail::app
