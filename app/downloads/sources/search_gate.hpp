#pragma once
// The admission gates of provider searches and the one-permit notifier that moves a waiting
// background search to the interactive gate. Both are polled, safe across threads, and wake
// only the task that waits:
//
//   auto gate = std::make_shared<SearchGate>(3);
//   auto wait = gate->acquire();                      // Future<SearchGate::Permit>, first come first served
//   auto permit = co_await std::move(wait);           // released when `permit` goes
//
// A wait that is dropped before it got its permit leaves the queue; the next one in line is
// woken when a permit is free.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "p2p/core/future.hpp"

namespace corvetail::app::downloads {

class SearchGate : public std::enable_shared_from_this<SearchGate> {
 public:
  explicit SearchGate(std::size_t permits) : free_(permits) {}

  /// A held permit; giving it back (or dropping it) frees it for the next waiter.
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<SearchGate> gate) : gate_(std::move(gate)) {}
    Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, {})) {}
    Permit& operator=(Permit&& other) noexcept;
    ~Permit() { release(); }
    void release();
    bool held() const { return static_cast<bool>(gate_); }

   private:
    std::shared_ptr<SearchGate> gate_;
  };

  /// Waits for a permit, in the order the waits were first polled.
  p2p::BoxFuture<Permit> acquire();
  std::size_t free_permits() const;
  /// Waits queued behind the permits.
  std::size_t waiting() const;

 private:
  class Wait;
  struct Waiter {
    std::uint64_t ticket;
    p2p::Waker waker;
  };
  bool take_or_queue(std::uint64_t& ticket, const p2p::Context& cx);
  void leave(std::uint64_t ticket);
  void give_back();
  void wake_first_locked();

  mutable std::mutex mutex_;
  std::size_t free_;
  std::uint64_t next_ticket_ = 1;
  std::deque<Waiter> queue_;
};

/// A notifier that stores one notification until it is taken, so a search that is not waiting
/// at the moment of its promotion still sees it.
class SearchNotify {
 public:
  void notify_one();
  /// Ready (and the notification taken) once notified.
  p2p::Poll<void> poll_notified(p2p::Context& cx);

 private:
  std::mutex mutex_;
  bool stored_ = false;
  std::optional<p2p::Waker> waiter_;
};

}  // namespace corvetail::app::downloads
