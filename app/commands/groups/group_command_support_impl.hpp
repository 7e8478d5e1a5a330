#pragma once
// The chaining templates of group_command_support.hpp: a small state machine that polls the
// first future, then the future made from its value; and a value computed on the blocking pool.
#include <memory>
#include <optional>

#include "app/commands/run_blocking.hpp"
#include "app/runtime.hpp"
#include "p2p/core/oneshot.hpp"

namespace corvetail::app {

template <class T, class U>
p2p::BoxFuture<U> then_continue(p2p::BoxFuture<T> first, std::function<p2p::BoxFuture<U>(T)> next) {
  struct State {
    p2p::BoxFuture<T> first;
    std::function<p2p::BoxFuture<U>(T)> next;
    p2p::BoxFuture<U> second;
  };
  auto state = std::make_shared<State>(State{std::move(first), std::move(next), nullptr});
  return p2p::make_future<U>([state](p2p::Context& cx) -> p2p::Poll<U> {
    if (!state->second) {
      auto value = state->first->poll(cx);
      if (value.is_pending()) return p2p::pending;
      state->second = state->next(value.take());
      state->first.reset();
    }
    return state->second->poll(cx);
  });
}

template <class T>
p2p::BoxFuture<T> on_blocking_pool(std::function<T()> job, T if_lost) {
  auto [sender, receiver] = p2p::oneshot<T>();
  auto shared_sender = std::make_shared<p2p::OneshotSender<T>>(std::move(sender));
  spawn_blocking([job = std::move(job), shared_sender] {
    try {
      shared_sender->send(job());
    } catch (...) {
      // Dropping the sender unanswered resolves the future with `if_lost`.
    }
  });
  return p2p::map_future(
      p2p::BoxFuture<std::optional<T>>(std::make_unique<p2p::OneshotReceiver<T>>(std::move(receiver))),
      [if_lost = std::move(if_lost)](std::optional<T> value) mutable { return value ? std::move(*value) : if_lost; });
}

template <class T>
CommandFuture then_blocking(p2p::BoxFuture<T> first, std::function<CommandAnswer(T)> next) {
  return then_continue<T, CommandAnswer>(std::move(first), [next = std::move(next)](T value) mutable {
    return run_blocking([next, value = std::move(value)]() mutable { return next(std::move(value)); });
  });
}

}  // namespace corvetail::app
