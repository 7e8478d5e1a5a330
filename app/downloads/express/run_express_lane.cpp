#include "app/downloads/express/run_express_lane.hpp"

namespace corvetail::app::downloads {
namespace {

enum class Woke : std::uint8_t { Event = 0, Closed = 1 };

/// Polls the sources in their fixed order and handles the first ready one.
p2p::BoxFuture<Woke> next_event(ExpressLane& lane, p2p::TimerSource& timers, p2p::Duration bound) {
  auto timer = std::shared_ptr<p2p::Sleep>(timers.sleep(bound));
  return p2p::make_future<Woke>([&lane, &timers, timer](p2p::Context& cx) -> p2p::Poll<Woke> {
    auto& parts = lane.parts();
    const auto now = timers.now();
    if (auto gesture = parts.gestures.poll_recv(cx); gesture.is_ready()) {
      auto taken = gesture.take();
      if (!taken) return Woke::Closed;
      lane.take_gesture(std::move(*taken));
      return Woke::Event;
    }
    if (auto seek = parts.seeks.poll_recv(cx); seek.is_ready()) {
      if (auto taken = seek.take()) {
        lane.take_seek(*taken, now);
        return Woke::Event;
      }
    }
    if (auto reply = parts.replies.poll_recv(cx); reply.is_ready()) {
      if (auto taken = reply.take()) {
        lane.take_reply(ChunkTaskResult{std::move(taken->cid), taken->chunk_index, std::move(taken->source),
                                        std::move(taken->outcome)},
                        now);
        return Woke::Event;
      }
    }
    if (!lane.inits().empty()) {
      if (auto init = lane.inits().poll_next(cx); init.is_ready()) {
        if (auto taken = init.take()) lane.take_init(std::move(*taken), now);
        return Woke::Event;
      }
    }
    if (auto report = lane.reports().poll_recv(cx); report.is_ready()) {
      if (auto taken = report.take()) {
        lane.take_report(std::move(*taken));
        return Woke::Event;
      }
    }
    if (!lane.requests().empty()) {
      if (auto request = lane.requests().poll_next(cx); request.is_ready()) {
        if (auto taken = request.take()) lane.take_reply(std::move(*taken), now);
        return Woke::Event;
      }
    }
    if (timer->poll(cx).is_ready()) return Woke::Event;
    return p2p::pending;
  });
}

}  // namespace

p2p::Task<void> run_express_lane(ExpressLaneParts parts) {
  auto timers = parts.state.timers;
  ExpressLane lane(std::move(parts));
  auto bound = lane.activate(timers->now());
  for (;;) {
    auto waiting = next_event(lane, *timers, bound);
    const auto woke = co_await std::move(waiting);
    if (woke == Woke::Closed) co_return;
    const auto now = timers->now();
    lane.maintain(now);
    lane.top_up(now);
    lane.publish();
    bound = lane.activate(now);
  }
}

}  // namespace corvetail::app::downloads
