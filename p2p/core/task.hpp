#pragma once
// Task<T>: a C++20 coroutine that is itself a Future<T>, so work that is a plain sequence of
// waits ("wait 35 s, read the groups, send a command per group, 2 s apart") reads as straight
// code while it runs on the poll-driven runtime and its time comes from a TimerSource.
//
//   Task<void> announce(std::shared_ptr<TimerSource> timers) {
//     co_await timers->sleep(std::chrono::seconds(35));
//     auto asking = state.connected_peers();            // any future: BoxFuture<U>, Task<U>, Sleep
//     auto peers = co_await std::move(asking);
//     co_return;
//   }
//   spawn(io, boxed(announce(timers)));
// The body runs only inside `poll`: first poll starts it, each later poll goes on polling what
// it awaits and resumes it once that is ready. A Task dropped while waiting destroys its frame
// with whatever it awaited. Parameters are taken by value: the frame outlives the caller.
// Exceptions are bugs here (failures travel as values). One escaping a body ends the task and
// is thrown again from its `poll`, so it climbs through the tasks awaiting it to whoever
// guards against it (a supervised loop's pass); a spawned task that lets it escape stops the
// program.
// GCC 12 mishandles temporaries built inside a co_await operand (they can be destroyed twice):
// make the future a named local first, then `co_await std::move(local)`.
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "p2p/core/future.hpp"

namespace corvetail::p2p {

template <class T>
class Task;

namespace task_detail {

/// The future a coroutine awaits, whether held by pointer (BoxFuture, Sleep) or by value (Task).
template <class F>
auto& future_of(F& held) {
  if constexpr (requires { held->poll(std::declval<Context&>()); }) {
    return *held;
  } else {
    return held;
  }
}

template <class P>
struct PollOutput;
template <class U>
struct PollOutput<Poll<U>> {
  using type = U;
};

template <class F>
using OutputOf = typename PollOutput<decltype(future_of(std::declval<F&>()).poll(std::declval<Context&>()))>::type;

struct PromiseBase {
  /// Polls what the body awaits; true once it is ready and its output is stored.
  std::function<bool(Context&)> awaiting;
  /// What escaped the body, thrown again by `poll`.
  std::exception_ptr failure;

  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { failure = std::current_exception(); }

  template <class F>
  auto await_transform(F&& held);
};

template <class F>
struct Awaiter {
  using Out = OutputOf<F>;
  static constexpr bool kVoid = std::is_void_v<Out>;
  struct Nothing {};
  F held;
  PromiseBase* promise;
  std::conditional_t<kVoid, Nothing, std::optional<std::conditional_t<kVoid, int, Out>>> output;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<>) {
    promise->awaiting = [this](Context& cx) {
      auto polled = future_of(held).poll(cx);
      if (polled.is_pending()) return false;
      if constexpr (!kVoid) output.emplace(polled.take());
      return true;
    };
  }
  auto await_resume() {
    if constexpr (!kVoid) return std::move(*output);
  }
};

template <class F>
auto PromiseBase::await_transform(F&& held) {
  static_assert(!std::is_lvalue_reference_v<F>, "co_await takes the future over: move it in");
  return Awaiter<std::remove_cvref_t<F>>{std::move(held), this, {}};
}

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  void return_value(T result) { value.emplace(std::move(result)); }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object();
  void return_void() {}
};

}  // namespace task_detail

template <class T>
class Task final : public Future<T> {
 public:
  using promise_type = task_detail::Promise<T>;

  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  ~Task() override {
    if (handle_) handle_.destroy();
  }

  Poll<T> poll(Context& cx) override {
    auto& promise = handle_.promise();
    for (;;) {
      if (handle_.done()) {
        if (promise.failure) std::rethrow_exception(promise.failure);
        if constexpr (std::is_void_v<T>) {
          return ready;
        } else {
          return std::move(*promise.value);
        }
      }
      if (promise.awaiting) {
        if (!promise.awaiting(cx)) return pending;
        promise.awaiting = nullptr;
      }
      handle_.resume();
    }
  }

 private:
  std::coroutine_handle<promise_type> handle_;
};

namespace task_detail {
template <class T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace task_detail

/// The task as a BoxFuture, for `spawn` and for lists of futures.
template <class T>
BoxFuture<T> boxed(Task<T> task) {
  return std::make_unique<Task<T>>(std::move(task));
}

}  // namespace corvetail::p2p
