/*
 * Builds a future that polls a set of one-shot results together with one timer and completes when
 * no result is left or the deadline has passed. The first poll sets the deadline; later successes
 * can only bring it forward.
 */
#include "app/media_send/lethe_copy_wait.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

namespace corvetail::app {
namespace {

using std::chrono::milliseconds;

constexpr auto kLongestWait = std::chrono::seconds(2);
constexpr auto kShortestWait = milliseconds(500);
constexpr int kElapsedFactor = 3;

struct CopyWait {
  std::vector<p2p::OneshotReceiver<bool>> copies;
  std::shared_ptr<p2p::TimerSource> timers;
  std::optional<p2p::Instant> start{};
  p2p::Instant deadline{};
  std::unique_ptr<p2p::Sleep> sleep{};

  p2p::Poll<void> poll(p2p::Context& cx) {
    const auto now = timers->now();
    if (!start) {
      start = now;
      deadline = now + kLongestWait;
    }
    std::erase_if(copies, [&](p2p::OneshotReceiver<bool>& copy) {
      auto outcome = copy.poll(cx);
      if (outcome.is_pending()) return false;
      // A copy that ended in failure or without a value is dropped from the list and leaves the
      // deadline alone.
      if (outcome.take().value_or(false)) {
        // Success after 0.3 s moves the deadline to 0.9 s, after 0.1 s to the 0.5 s floor; after 1
        // s the 2 s limit stays.
        const auto elapsed = now - *start;
        deadline = std::min(deadline, *start + std::max<p2p::Duration>(kElapsedFactor * elapsed, kShortestWait));
      }
      return true;
    });
    if (copies.empty() || now >= deadline) return p2p::ready;
    p2p::sleep_until_deadline(sleep, *timers, deadline);
    if (sleep->poll(cx).is_ready()) return p2p::ready;
    return p2p::pending;
  }
};

}  // namespace

p2p::BoxFuture<void> wait_for_lethe_copies(std::vector<p2p::OneshotReceiver<bool>> copies,
                                           std::shared_ptr<p2p::TimerSource> timers) {
  return p2p::make_future<void>(
      [wait = std::make_shared<CopyWait>(CopyWait{std::move(copies), std::move(timers)})](p2p::Context& cx) {
        return wait->poll(cx);
      });
}

}  // namespace corvetail::app
