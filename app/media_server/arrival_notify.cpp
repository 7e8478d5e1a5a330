/*
 * Folds bursts of announcements into single wake-ups. The announcement that flips `pending_` from
 * false to true starts a timer on the thread's runtime; those that find it set return at once.
 * When the timer ends, the flag is cleared and the waiters registered by then are taken out of the
 * map and called.
 */
#include "app/media_server/arrival_notify.hpp"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <utility>

#include "app/runtime/runtime.hpp"

namespace corvetail::app {
namespace {

constexpr auto kCoalesce = std::chrono::milliseconds(10);

// Released when the coalescing timer fires or, should its runtime drop it unrun, when the
// handler is destroyed: `pending` never stays set.
class PendingGuard {
 public:
  explicit PendingGuard(std::function<void()> release) : release_(std::move(release)) {}
  PendingGuard(const PendingGuard&) = delete;
  ~PendingGuard() { release(); }
  void release() {
    // The function is emptied before it is called, so the destructor does nothing after the
    // timer's release.
    if (auto release = std::exchange(release_, nullptr)) release();
  }

 private:
  std::function<void()> release_;
};

}  // namespace

void signal_data_arrival() { ArrivalNotify::instance().signal(); }
void wake_arrival_waiters_now() { ArrivalNotify::instance().wake_now(); }

ArrivalNotify& ArrivalNotify::instance() {
  static auto* notify = new ArrivalNotify();
  return *notify;
}

void ArrivalNotify::signal() {
  bool expected = false;
  if (!pending_.compare_exchange_strong(expected, true)) return;
  asio::io_context* io = current_runtime();
  if (io == nullptr) {
    release_pending();
    return;
  }
  auto guard = std::make_shared<PendingGuard>([this] { release_pending(); });
  auto timer = std::make_shared<asio::steady_timer>(*io, kCoalesce);
  // The handler holds the timer too, because destroying a steady_timer cancels its wait.
  timer->async_wait([guard, timer](const asio::error_code&) { guard->release(); });
}

void ArrivalNotify::wake_now() {
  std::map<std::uint64_t, Wake> woken;
  {
    std::lock_guard lock(mutex_);
    woken.swap(waiters_);
  }
  // Wakes run outside the lock, so one may add or remove waiters without deadlock; what it adds
  // waits for the next wake-up.
  for (auto& [id, wake] : woken) wake();
}

std::uint64_t ArrivalNotify::add_waiter(Wake wake) {
  std::lock_guard lock(mutex_);
  const auto id = ++next_id_;
  waiters_.emplace(id, std::move(wake));
  return id;
}

void ArrivalNotify::remove_waiter(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  waiters_.erase(id);
}

void ArrivalNotify::release_pending() {
  pending_.store(false);
  wake_now();
}

}  // namespace corvetail::app
