/*
 * Waits on two wake-ups and an optional deadline at once and tells which came first. Each poll
 * tries the sources in turn from a random start and returns at the first that fired; when none
 * has, those tried have been polled with the caller's context.
 */
#include "app/pchat/links/activation_wait.hpp"

#include <array>
#include <random>

namespace corvetail::app::pchat {
namespace {

// A fixed order would let a source that is always ready hide the others. Start 2, for example,
// tries deadline, queue, second.
std::size_t activation_wait_start() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, 2)(generator);
}

class ActivationWait final : public p2p::Future<ActivationWake> {
 public:
  // Both wakes are held by reference and must outlive the future.
  ActivationWait(SingleWake& queue, SingleWake& second, std::shared_ptr<p2p::TimerSource> timers,
                 std::optional<p2p::Instant> deadline)
      : queue_(queue), second_(second), timers_(std::move(timers)), deadline_(deadline) {}

  p2p::Poll<ActivationWake> poll(p2p::Context& cx) override {
    const std::size_t start = activation_wait_start();
    for (std::size_t turn = 0; turn < 3; ++turn) {
      const std::size_t source = (start + turn) % 3;
      // A source that already reported is not polled again, since its inner future has completed.
      if (done_[source]) continue;
      if (fired(source, cx)) {
        done_[source] = true;
        // The index is the enum's value, so the order in fired() must match ActivationWake.
        return static_cast<ActivationWake>(source);
      }
    }
    return p2p::pending;
  }

 private:
  // Each waiter is made on its first poll, so a wake-up kept from before the wait still counts.
  bool fired(std::size_t source, p2p::Context& cx) {
    if (source == 0) {
      if (!queue_wait_) queue_wait_ = queue_.wait();
      return queue_wait_->poll(cx).is_ready();
    }
    if (source == 1) {
      if (!second_wait_) second_wait_ = second_.wait();
      return second_wait_->poll(cx).is_ready();
    }
    // Without a deadline no timer is created, and just the two wakes can end the wait.
    if (!deadline_) return false;
    if (!sleep_) sleep_ = timers_->sleep_until(*deadline_);
    return sleep_->poll(cx).is_ready();
  }

  SingleWake& queue_;
  SingleWake& second_;
  std::shared_ptr<p2p::TimerSource> timers_;
  std::optional<p2p::Instant> deadline_;
  p2p::BoxFuture<void> queue_wait_;
  p2p::BoxFuture<void> second_wait_;
  std::unique_ptr<p2p::Sleep> sleep_;
  std::array<bool, 3> done_{};
};

}  // namespace

p2p::BoxFuture<ActivationWake> activation_wait(SingleWake& queue, SingleWake& second,
                                               std::shared_ptr<p2p::TimerSource> timers,
                                               std::optional<p2p::Instant> deadline) {
  return std::make_unique<ActivationWait>(queue, second, std::move(timers), deadline);
}

}  // namespace corvetail::app::pchat
