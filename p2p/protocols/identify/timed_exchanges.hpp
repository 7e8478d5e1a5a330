#pragma once
// TimedExchanges<T>: a bounded set of running exchanges, each with its own deadline from the
// moment it is added. Adding to a full set is refused; an exchange past its deadline comes
// out as timed out and is dropped (with its stream). An exchange that finishes in the same
// poll as its deadline passes counts as finished.
#include <cstddef>
#include <memory>
#include <optional>
#include <tl/expected.hpp>

#include "p2p/core/futures_unordered.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::p2p::identify {

struct ExchangeTimedOut {};

template <class T>
class TimedExchanges {
 public:
  using Outcome = tl::expected<T, ExchangeTimedOut>;

  TimedExchanges(std::shared_ptr<TimerSource> timers, std::size_t capacity, Duration limit)
      : timers_(std::move(timers)), capacity_(capacity), limit_(limit) {}

  std::size_t size() const { return running_.size(); }

  /// False, and the exchange dropped, when the set is full.
  bool try_push(BoxFuture<T> exchange) {
    if (running_.size() >= capacity_) return false;
    running_.push(race(std::move(exchange), timers_->sleep(limit_)));
    return true;
  }

  /// The next finished exchange; nullopt when none is running.
  Poll<std::optional<Outcome>> poll_next(Context& cx) { return running_.poll_next(cx); }

 private:
  static BoxFuture<Outcome> race(BoxFuture<T> exchange, std::unique_ptr<Sleep> deadline) {
    return make_future<Outcome>([exchange = std::move(exchange),
                                 deadline = std::move(deadline)](Context& cx) mutable -> Poll<Outcome> {
      auto done = exchange->poll(cx);
      if (done.is_ready()) return Outcome(done.take());
      if (deadline->poll(cx).is_ready()) return Outcome(tl::unexpected(ExchangeTimedOut{}));
      return pending;
    });
  }

  std::shared_ptr<TimerSource> timers_;
  std::size_t capacity_;
  Duration limit_;
  FuturesUnordered<Outcome> running_;
};

}  // namespace corvetail::p2p::identify
