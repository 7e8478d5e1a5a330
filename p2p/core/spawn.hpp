#pragma once
// spawn: runs a poll-driven task on an Asio io_context.
//
//   spawn(io, make_future<void>([machine = ...](Context& cx) mutable -> Poll<void> {
//     ... return pending;   // polled again only after something woke the task
//   }));
// The task is polled once on `io` right away, then once per wake-up (wakes that arrive while
// it runs make it run once more; never two polls at a time). It is dropped when it returns
// ready, or when `io` is destroyed with it still pending. Wakers of a dropped task do nothing.
#include <cstdint>
#include <map>

#include "p2p/core/future.hpp"

namespace asio {
class io_context;
}

namespace corvetail::p2p {

void spawn(asio::io_context& io, BoxFuture<void> task);

/// For diagnostics and tests: every pending task of `io`, by a number given at spawn, with how
/// many times it has been polled. An idle node's tasks are polled only when something happens.
std::map<std::uint64_t, std::uint64_t> task_polls(asio::io_context& io);

template <class PollFn>
void spawn_fn(asio::io_context& io, PollFn poll_fn) {
  spawn(io, make_future<void>(std::move(poll_fn)));
}

}  // namespace corvetail::p2p
