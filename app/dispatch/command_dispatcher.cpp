#include "app/dispatch/command_dispatcher.hpp"

#include <asio/io_context.hpp>
#include <fmt/format.h>

#include <optional>
#include <stdexcept>

#include "app/dispatch/unavailable_command.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app {
namespace {

// The two commands that answer (or end the program) before the dispatch call returns.
constexpr std::string_view kInlineCommands[] = {"restart_app", "get_mobile_app_state"};

bool runs_inline(std::string_view name) {
  for (auto inline_name : kInlineCommands) {
    if (name == inline_name) return true;
  }
  return false;
}

CommandArgs args_of(const Invocation& invocation) {
  if (!invocation.payload) return CommandArgs::bytes_payload(invocation.name);
  return CommandArgs(invocation.name, invocation.payload);
}

// A command that throws has a fault; its caller still gets an answer instead of waiting forever.
CommandFuture start_body(CommandBody body, const CommandEnv& env, CommandArgs args) {
  try {
    return body(env, std::move(args));
  } catch (const std::exception& e) {
    return ready_answer(command_failure(e.what()));
  }
}

/// Polls the command's future until it answers, then answers the call.
void spawn_answer(asio::io_context& io, CommandFuture future, Responder respond) {
  p2p::spawn_fn(io, [future = std::move(future), respond = std::move(respond)](p2p::Context& cx) mutable -> p2p::Poll<void> {
    auto polled = future->poll(cx);
    if (polled.is_pending()) return p2p::pending;
    respond(polled.take());
    return p2p::ready;
  });
}

}  // namespace

CommandDispatcher::CommandDispatcher(CommandEnv env, asio::io_context& io,
                                     std::span<const std::span<const CommandEntry>> tables)
    : env_(std::move(env)), io_(io) {
  bodies_.fill(nullptr);
  for (const auto& table : tables) {
    for (const auto& entry : table) {
      auto index = command_index(entry.name);
      if (!index) throw std::logic_error(fmt::format("command {} is not in the command list", entry.name));
      if (bodies_[*index]) throw std::logic_error(fmt::format("command {} is provided twice", entry.name));
      bodies_[*index] = entry.body;
    }
  }
  for (auto& body : bodies_) {
    if (!body) body = unavailable_command;
  }
}

bool CommandDispatcher::dispatch_command(Invocation& invocation) {
  auto index = command_index(invocation.name);
  if (!index) return false;
  const CommandBody body = bodies_[*index];
  if (runs_inline(invocation.name)) {
    run_inline(body, std::move(invocation));
  } else {
    run_as_task(body, std::move(invocation));
  }
  return true;
}

void CommandDispatcher::dispatch_or_reject(Invocation invocation) {
  if (dispatch_command(invocation)) return;
  invocation.respond(command_failure(command_not_found(invocation.name)));
}

void CommandDispatcher::run_inline(CommandBody body, Invocation invocation) {
  auto future = start_body(body, env_, args_of(invocation));
  p2p::Context cx{p2p::Waker()};
  auto polled = future->poll(cx);
  if (polled.is_ready()) {
    invocation.respond(polled.take());
    return;
  }
  // Not expected of the inline commands, but an answer that comes later must still arrive.
  spawn_answer(io_, std::move(future), std::move(invocation.respond));
}

void CommandDispatcher::run_as_task(CommandBody body, Invocation invocation) {
  // The launcher only moves the call into its task: decoding and the body run there.
  p2p::spawn_fn(io_, [env = env_, body, invocation = std::move(invocation),
                      future = CommandFuture()](p2p::Context& cx) mutable -> p2p::Poll<void> {
    if (!future) future = start_body(body, env, args_of(invocation));
    auto polled = future->poll(cx);
    if (polled.is_pending()) return p2p::pending;
    invocation.respond(polled.take());
    return p2p::ready;
  });
}

}  // namespace corvetail::app
