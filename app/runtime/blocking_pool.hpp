#pragma once
// A value computed on the blocking-work pool, awaited as a future: disk work that must not hold
// a worker of the runtime.
//
//   auto rows = co_await on_blocking_pool<std::size_t>([store] { return count(*store); }, 0);
//   auto rows = co_await on_blocking_pool<std::size_t>(spawn, [store] { ... }, 0);  // a pool handed in
// A part handed the pool as a `BlockingSpawn` (the node's is `spawn_blocking`) can be tested
// with one that runs the job in place, or keeps it for the test to run when it chooses.
#include <functional>
#include <memory>
#include <optional>

#include "app/runtime/runtime.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/oneshot.hpp"

namespace corvetail::app {

/// Where blocking work is handed to run.
using BlockingSpawn = std::function<void(std::function<void()>)>;

/// Runs `job` through `spawn`; `if_lost` when it ends without a value (it threw, or `spawn`
/// dropped it unrun). What the job captures is its own: a future dropped meanwhile leaves it be.
template <class T>
p2p::BoxFuture<T> on_blocking_pool(const BlockingSpawn& spawn, std::function<T()> job, T if_lost) {
  auto [sender, receiver] = p2p::oneshot<T>();
  auto shared_sender = std::make_shared<p2p::OneshotSender<T>>(std::move(sender));
  spawn([job = std::move(job), shared_sender] {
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

/// Runs `job` on the blocking pool; `if_lost` when it ends without a value (it threw).
template <class T>
p2p::BoxFuture<T> on_blocking_pool(std::function<T()> job, T if_lost) {
  return on_blocking_pool<T>(spawn_blocking, std::move(job), std::move(if_lost));
}

}  // namespace corvetail::app
