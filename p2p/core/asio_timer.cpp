// Sleeps on Asio steady timers: the timer's completion wakes the task that polled the sleep.
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <mutex>

#include "p2p/core/timer.hpp"

namespace corvetail::p2p {

namespace {

// What a wait's completion handler shares with its sleep; the handler may outlive the sleep.
struct WakeState {
  std::mutex mutex;
  WakerSlot waker;
  bool in_flight = false;     // a wait is armed and has not completed yet
  std::uint64_t current = 0;  // the armed wait; completions of earlier ones are stale
};

// A wait is armed only when the sleep is polled pending with none in flight, and moved only
// when the deadline really changes: polling again, or resetting to the same deadline, costs
// nothing. A wait that was cancelled (by a reset or by dropping the sleep) wakes no one, even
// when its completion was already queued, so replacing a timer never polls its task.
class AsioSleep final : public Sleep {
 public:
  AsioSleep(asio::io_context& io, Instant deadline) : timer_(io), deadline_(deadline) {}
  ~AsioSleep() override {
    disarm();
    timer_.cancel();
  }

  Poll<void> poll(Context& cx) override {
    if (Clock::now() >= deadline_) return ready;
    std::lock_guard lock(state_->mutex);
    state_->waker.register_waker(cx);
    if (!state_->in_flight) {
      state_->in_flight = true;
      const std::uint64_t wait = ++state_->current;
      timer_.expires_at(deadline_);
      timer_.async_wait([state = state_, wait](const std::error_code& error) {
        std::lock_guard lock(state->mutex);
        if (error || wait != state->current) return;
        state->in_flight = false;
        state->waker.wake();
      });
    }
    return pending;
  }

  Instant deadline() const override { return deadline_; }

  void reset(Instant deadline) override {
    if (deadline == deadline_) return;
    deadline_ = deadline;
    disarm();
    timer_.cancel();
  }

 private:
  void disarm() {
    std::lock_guard lock(state_->mutex);
    state_->in_flight = false;
    ++state_->current;
  }

  asio::steady_timer timer_;
  Instant deadline_;
  std::shared_ptr<WakeState> state_ = std::make_shared<WakeState>();
};

class AsioTimerSource final : public TimerSource {
 public:
  explicit AsioTimerSource(asio::io_context& io) : io_(io) {}
  Instant now() const override { return Clock::now(); }
  std::unique_ptr<Sleep> sleep_until(Instant deadline) override { return std::make_unique<AsioSleep>(io_, deadline); }

 private:
  asio::io_context& io_;
};

}  // namespace

std::shared_ptr<TimerSource> asio_timer_source(asio::io_context& io) { return std::make_shared<AsioTimerSource>(io); }

}  // namespace corvetail::p2p
