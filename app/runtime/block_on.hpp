#pragma once
// Waits on the calling thread for a future that other threads wake (the Nostr client's, the
// network task's answers). Only for work already on the blocking pool, never on a runtime
// worker: the thread sleeps between wake-ups. The limit is a guard against a future that
// never wakes; the futures given here carry limits of their own.
//
//   auto sent = block_on(client->sign_and_send(draft), std::chrono::seconds(60));
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "p2p/core/future.hpp"

namespace corvetail::app {

namespace block_on_detail {

/// Polls until ready; false when `limit` passed first.
template <class T>
bool wait_ready(p2p::Future<T>& future, std::optional<p2p::Poll<T>>& out, std::chrono::steady_clock::duration limit) {
  struct Flag final : p2p::WakeTarget {
    std::mutex mutex;
    std::condition_variable changed;
    bool woken = false;
    void wake() override {
      std::lock_guard lock(mutex);
      woken = true;
      changed.notify_all();
    }
  };
  auto flag = std::make_shared<Flag>();
  p2p::Context cx{p2p::Waker(flag)};
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto polled = future.poll(cx);
    if (polled.is_ready()) {
      out.emplace(std::move(polled));
      return true;
    }
    std::unique_lock lock(flag->mutex);
    if (!flag->changed.wait_until(lock, give_up, [&] { return flag->woken; })) return false;
    flag->woken = false;
  }
}

}  // namespace block_on_detail

/// The future's value, or nothing when `limit` passed first.
template <class T>
std::optional<T> block_on(p2p::BoxFuture<T> future, std::chrono::steady_clock::duration limit) {
  std::optional<p2p::Poll<T>> ready;
  if (!block_on_detail::wait_ready(*future, ready, limit)) return std::nullopt;
  return ready->take();
}

/// Whether the future ended before `limit` passed.
inline bool block_on(p2p::BoxFuture<void> future, std::chrono::steady_clock::duration limit) {
  std::optional<p2p::Poll<void>> ready;
  return block_on_detail::wait_ready(*future, ready, limit);
}

}  // namespace corvetail::app
