#pragma once
// Driving poll-based objects over real sockets in tests: poll by hand, and let the
// io_context deliver readiness in between, within a bound.
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "p2p/core/waker.hpp"

namespace corvetail::p2p::testing {

inline constexpr auto kIoBound = std::chrono::seconds(10);

/// Counts its wakes and ends the io_context's current wait with each, as a task's own waker
/// does: a wake from another thread (a heavy pass of an offloaded stream) must not wait out
/// the slice below. The io_context must outlive whatever keeps the waker.
class LoopWaker {
 public:
  explicit LoopWaker(asio::io_context& io) : target_(std::make_shared<Target>(io)), waker_(target_) {}
  Context context() const { return Context(waker_); }
  int count() const { return target_->wakes.load(); }

 private:
  struct Target final : WakeTarget {
    explicit Target(asio::io_context& io) : io(io) {}
    void wake() override {
      wakes.fetch_add(1);
      asio::post(io, [] {});
    }
    asio::io_context& io;
    std::atomic<int> wakes{0};
  };
  std::shared_ptr<Target> target_;
  Waker waker_;
};

/// Polls `step` until it is ready or the bound passes; the io_context runs between polls.
template <class F>
auto poll_until(asio::io_context& io, F step, std::chrono::steady_clock::duration bound = kIoBound) {
  LoopWaker waker(io);
  Context cx = waker.context();
  using T = std::decay_t<decltype(*step(cx))>;
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int wakes = waker.count();
    auto polled = step(cx);
    if (polled.is_ready()) return std::optional<T>(polled.take());
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<T>();
    io.restart();
    // Woken during the poll itself: poll again at once, after what the io_context has ready.
    if (waker.count() != wakes) {
      io.poll();
    } else {
      io.run_one_for(std::chrono::milliseconds(20));
    }
  }
}

/// Runs the io_context until `done()` holds or the bound passes; true when it holds.
template <class F>
bool run_until(asio::io_context& io, F done, std::chrono::steady_clock::duration bound = kIoBound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    io.restart();
    io.run_one_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace corvetail::p2p::testing
