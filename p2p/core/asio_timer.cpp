// Sleeps on Asio steady timers: the timer's completion wakes the task that polled the sleep.
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <mutex>

#include "p2p/core/timer.hpp"

namespace corvetail::p2p {

namespace {

struct WakeState {
  std::mutex mutex;
  WakerSlot waker;
};

class AsioSleep final : public Sleep {
 public:
  AsioSleep(asio::io_context& io, Instant deadline) : timer_(io), deadline_(deadline) {}
  ~AsioSleep() override { timer_.cancel(); }

  Poll<void> poll(Context& cx) override {
    if (Clock::now() >= deadline_) return ready;
    {
      std::lock_guard lock(state_->mutex);
      state_->waker.register_waker(cx);
    }
    if (!armed_) {
      armed_ = true;
      timer_.expires_at(deadline_);
      timer_.async_wait([state = state_](const std::error_code& error) {
        if (error) return;  // cancelled by reset or destruction
        std::lock_guard lock(state->mutex);
        state->waker.wake();
      });
    }
    return pending;
  }

  Instant deadline() const override { return deadline_; }

  void reset(Instant deadline) override {
    deadline_ = deadline;
    if (armed_) {
      timer_.cancel();
      armed_ = false;
    }
  }

 private:
  asio::steady_timer timer_;
  Instant deadline_;
  bool armed_ = false;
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
