#pragma once
// Future<T>: a one-shot asynchronous operation driven by `poll` until it yields its T once.
//
// Pending operations travel type-erased as BoxFuture<T> (one heap block each). Polling a
// future again after it has yielded is a fault of its owner. Helpers:
//   make_future<T>([state](Context& cx) -> Poll<T> { ... })   // a future from a poll function
//   ready_future(value)                                        // yields value at once
//   map_future(std::move(future), [](T value) { return U(...); })  // a future of f(value)
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "p2p/core/poll.hpp"
#include "p2p/core/waker.hpp"

namespace corvetail::p2p {

template <class T>
class Future {
 public:
  using Output = T;
  virtual ~Future() = default;
  virtual Poll<T> poll(Context& cx) = 0;
};

template <class T>
using BoxFuture = std::unique_ptr<Future<T>>;

template <class T, class PollFn>
class PollFnFuture final : public Future<T> {
 public:
  explicit PollFnFuture(PollFn poll_fn) : poll_fn_(std::move(poll_fn)) {}
  Poll<T> poll(Context& cx) override { return poll_fn_(cx); }

 private:
  PollFn poll_fn_;
};

template <class T, class PollFn>
BoxFuture<T> make_future(PollFn poll_fn) {
  return std::make_unique<PollFnFuture<T, PollFn>>(std::move(poll_fn));
}

template <class T>
BoxFuture<T> ready_future(T value) {
  return make_future<T>([value = std::optional<T>(std::move(value))](Context&) mutable -> Poll<T> {
    T out = std::move(*value);
    value.reset();
    return out;
  });
}

template <class T, class F>
auto map_future(BoxFuture<T> future, F f) -> BoxFuture<std::invoke_result_t<F, T&&>> {
  using U = std::invoke_result_t<F, T&&>;
  return make_future<U>([future = std::move(future), f = std::move(f)](Context& cx) mutable -> Poll<U> {
    auto polled = future->poll(cx);
    if (polled.is_pending()) return pending;
    return f(polled.take());
  });
}

/// The future's output, or nothing when `deadline` comes first. The future is dropped then.
template <class T, class Deadline>
BoxFuture<std::optional<T>> within(BoxFuture<T> future, std::unique_ptr<Deadline> deadline) {
  return make_future<std::optional<T>>(
      [future = std::move(future), deadline = std::move(deadline)](Context& cx) mutable -> Poll<std::optional<T>> {
        auto polled = future->poll(cx);
        if (polled.is_ready()) return std::optional<T>(polled.take());
        if (deadline->poll(cx).is_ready()) return std::optional<T>();
        return pending;
      });
}

/// A future that never completes (it registers no waker, as nothing will ever wake it).
template <class T>
BoxFuture<T> never_future() {
  return make_future<T>([](Context&) -> Poll<T> { return pending; });
}

}  // namespace corvetail::p2p
