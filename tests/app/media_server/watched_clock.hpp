#pragma once
// The hand-driven clock for work that runs on threads or tasks of its own: beside moving time
// only when told, it says which deadline the nearest live sleep waits for. A test moves time once
// the work waits, and only to that deadline, so every hold and time limit ends exactly when due.
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::testing {

class WatchedClock final : public p2p::TimerSource {
 public:
  p2p::Instant now() const override { return time_.now(); }

  std::unique_ptr<p2p::Sleep> sleep_until(p2p::Instant deadline) override {
    auto watched = std::make_shared<p2p::Instant>(deadline);
    {
      std::lock_guard lock(live_->mutex);
      live_->deadlines.push_back(watched);
    }
    return std::make_unique<WatchedSleep>(time_.sleep_until(deadline), live_, std::move(watched));
  }

  /// The nearest deadline still ahead among the sleeps alive; none while nothing waits for time.
  std::optional<p2p::Instant> next_deadline() const {
    const auto at = now();
    std::optional<p2p::Instant> nearest;
    std::lock_guard lock(live_->mutex);
    std::erase_if(live_->deadlines, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : live_->deadlines) {
      const auto deadline = weak.lock();
      if (deadline && *deadline > at && (!nearest || *deadline < *nearest)) nearest = *deadline;
    }
    return nearest;
  }

  /// Moves time forward by `by` and wakes every sleep then due.
  void advance(p2p::Duration by) { time_.advance(by); }

  /// Moves time forward to `when` and wakes every sleep then due; an earlier `when` does nothing.
  void advance_to(p2p::Instant when) {
    const auto at = now();
    if (when > at) time_.advance(when - at);
  }

 private:
  struct Live {
    std::mutex mutex;
    std::vector<std::weak_ptr<p2p::Instant>> deadlines;  // guarded by `mutex`
  };

  class WatchedSleep final : public p2p::Sleep {
   public:
    WatchedSleep(std::unique_ptr<p2p::Sleep> inner, std::shared_ptr<Live> live, std::shared_ptr<p2p::Instant> deadline)
        : inner_(std::move(inner)), live_(std::move(live)), deadline_(std::move(deadline)) {}
    p2p::Poll<void> poll(p2p::Context& cx) override { return inner_->poll(cx); }
    p2p::Instant deadline() const override { return inner_->deadline(); }
    void reset(p2p::Instant deadline) override {
      {
        std::lock_guard lock(live_->mutex);
        *deadline_ = deadline;
      }
      inner_->reset(deadline);
    }

   private:
    std::unique_ptr<p2p::Sleep> inner_;
    std::shared_ptr<Live> live_;
    std::shared_ptr<p2p::Instant> deadline_;
  };

  p2p::ManualTimerSource time_;
  std::shared_ptr<Live> live_ = std::make_shared<Live>();
};

}  // namespace corvetail::app::testing
