/*
 * Joins two waits into one future, so that a command can await the network and then carry on with
 * disk work. then_blocking is then_continue with run_blocking as the maker of the second future.
 */
#pragma once
// The chaining templates of group_command_support.hpp: a small state machine that polls the
// first future, then the future made from its value.
#include <memory>
#include <optional>

#include "app/commands/run_blocking.hpp"
#include "app/runtime/blocking_pool.hpp"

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
    // An empty `second` means the first wait is still on. Once set, `first` is never polled again
    // and `next` has run exactly once.
    if (!state->second) {
      auto value = state->first->poll(cx);
      if (value.is_pending()) return p2p::pending;
      state->second = state->next(value.take());
      state->first.reset();
    }
    // Reached in the same poll that made `second`: without this first poll nothing would have
    // registered its wake-up.
    return state->second->poll(cx);
  });
}

template <class T>
CommandFuture then_blocking(p2p::BoxFuture<T> first, std::function<CommandAnswer(T)> next) {
  return then_continue<T, CommandAnswer>(std::move(first), [next = std::move(next)](T value) mutable {
    return run_blocking([next, value = std::move(value)]() mutable { return next(std::move(value)); });
  });
}

}  // namespace corvetail::app
