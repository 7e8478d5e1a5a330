#include "app/downloads/background/run_background_lane.hpp"

namespace corvetail::app::downloads {
namespace {

enum class IdleWake : std::uint8_t { Woken = 0, Closed = 1 };

/// Runs `step` once on the task's context.
template <class Step>
p2p::BoxFuture<bool> on_context(Step step) {
  return p2p::make_future<bool>([step = std::move(step)](p2p::Context& cx) mutable -> p2p::Poll<bool> {
    step(cx);
    return true;
  });
}

/// Until one of the lane's preparations ends (at once when none is under way).
p2p::BoxFuture<bool> first_prepared(BackgroundLane& lane, p2p::TimerSource& timers) {
  return p2p::make_future<bool>([&lane, &timers](p2p::Context& cx) -> p2p::Poll<bool> {
    if (lane.poll_preparations(cx, timers.now()) || !lane.preparing()) return true;
    return p2p::pending;
  });
}

enum class BroadWake : std::uint8_t { Result = 0, Seek = 1, Tick = 2, Prepared = 3 };

/// The broad wait's next event: a chunk result (applied), a seek that moved one of the lane's
/// downloads or cut a retry short (handled), a preparation that ended (kept for the next init
/// phase), or the 100 ms tick.
p2p::BoxFuture<BroadWake> next_broad_event(BackgroundLane& lane, p2p::TimerSource& timers) {
  auto tick = std::shared_ptr<p2p::Sleep>(timers.sleep(kBroadTick));
  return p2p::make_future<BroadWake>([&lane, &timers, tick](p2p::Context& cx) -> p2p::Poll<BroadWake> {
    auto finished = lane.chunk_tasks().poll_next(cx);
    if (finished.is_ready()) {
      if (auto result = finished.take()) {
        lane.apply_chunk_result(std::move(*result), timers.now());
        return BroadWake::Result;
      }
    }
    for (auto seek = lane.poll_seek(cx, timers.now()); seek.is_ready(); seek = lane.poll_seek(cx, timers.now())) {
      if (seek.take()) return BroadWake::Seek;
    }
    if (lane.poll_preparations(cx, timers.now())) return BroadWake::Prepared;
    if (tick->poll(cx).is_ready()) return BroadWake::Tick;
    return p2p::pending;
  });
}

p2p::BoxFuture<IdleWake> idle_wait(BackgroundLane& lane, p2p::TimerSource& timers) {
  auto timeout = std::shared_ptr<p2p::Sleep>(timers.sleep(lane.idle_timeout(timers.now())));
  return p2p::make_future<IdleWake>([&lane, &timers, timeout](p2p::Context& cx) -> p2p::Poll<IdleWake> {
    auto gesture = lane.poll_gesture(cx, timers.now());
    if (gesture.is_ready()) return gesture.take() ? IdleWake::Woken : IdleWake::Closed;
    if (lane.poll_reports(cx)) return IdleWake::Woken;
    if (lane.poll_holders_back(cx, timers.now())) return IdleWake::Woken;
    if (lane.poll_seek(cx, timers.now()).is_ready()) return IdleWake::Woken;
    if (!lane.chunk_tasks().empty()) {
      auto finished = lane.chunk_tasks().poll_next(cx);
      if (finished.is_ready()) {
        if (auto result = finished.take()) lane.apply_chunk_result(std::move(*result), timers.now());
        return IdleWake::Woken;
      }
    }
    if (timeout->poll(cx).is_ready()) return IdleWake::Woken;
    return p2p::pending;
  });
}

/// The next finished request of a focused window; none once the window has nothing out.
p2p::BoxFuture<std::optional<ChunkTaskResult>> next_of_window(FocusWindow& window) {
  return p2p::make_future<std::optional<ChunkTaskResult>>(
      [&window](p2p::Context& cx) { return window.tasks.poll_next(cx); });
}

/// Focused mode: the downloads in list order, each window awaited before the next opens.
p2p::Task<void> serve_focused(BackgroundLane& lane, p2p::TimerSource& timers) {
  for (std::size_t position = 0; position < lane.active().size(); ++position) {
    auto window = lane.open_window(position, timers.now());
    if (!window) continue;
    while (!window->cut && !window->tasks.empty()) {
      lane.pause_clock(timers.now());
      auto next = next_of_window(*window);
      auto finished = co_await std::move(next);
      lane.enter_phase(BackgroundPhase::Transfer, timers.now());
      if (!finished) break;
      lane.window_result(*window, std::move(*finished), timers.now());
    }
    lane.close_window(*window, timers.now());
  }
}

/// Broad mode: every download asked at once, results taken as they come, a tick every 100 ms.
/// A seek ends the wait at once: the chunks of the old cursor still out carry on, and the next
/// cycle asks the sought ones instead of waiting for the slowest of them. So does a preparation
/// that ended: its download runs from the next cycle, beside the requests still out.
p2p::Task<void> serve_broad(BackgroundLane& lane, p2p::TimerSource& timers) {
  lane.transfer(timers.now());
  while (!lane.chunk_tasks().empty()) {
    lane.pause_clock(timers.now());
    auto next = next_broad_event(lane, timers);
    const auto woke = co_await std::move(next);
    lane.enter_phase(BackgroundPhase::Transfer, timers.now());
    if (woke == BroadWake::Seek || woke == BroadWake::Prepared) break;
    if (woke == BroadWake::Tick && lane.tick(timers.now())) break;
  }
}

}  // namespace

p2p::Task<void> run_background_lane(BackgroundLaneParts parts) {
  auto timers = parts.state.timers;
  BackgroundLane lane(std::move(parts));
  for (;;) {
    lane.start_pass(timers->now());
    auto draining = on_context([&](p2p::Context& cx) { lane.drain(cx, timers->now()); });
    co_await std::move(draining);
    lane.enter_phase(BackgroundPhase::Fill, timers->now());
    lane.prepare(lane.fill(timers->now()), timers->now());
    if (lane.preparing()) {
      lane.enter_phase(BackgroundPhase::Init, timers->now());
      // With downloads running, a preparation waiting for its answer does not keep their
      // transfers waiting: the broad wait hears when it ends. With none, there is nothing
      // else to do until one ends.
      if (lane.active().empty()) {
        auto ending = first_prepared(lane, *timers);
        (void)co_await std::move(ending);
      } else {
        auto polling = on_context([&](p2p::Context& cx) { (void)lane.poll_preparations(cx, timers->now()); });
        co_await std::move(polling);
      }
      lane.settle_prepared(timers->now());
    }
    if (lane.idle()) {
      lane.enter_idle(timers->now());
      auto waiting = idle_wait(lane, *timers);
      const auto woke = co_await std::move(waiting);
      lane.note_tick();
      if (woke == IdleWake::Closed) co_return;
      continue;
    }
    lane.enter_phase(BackgroundPhase::Transfer, timers->now());
    if (lane.begin_transfer(timers->now())) {
      co_await serve_focused(lane, *timers);
    } else {
      co_await serve_broad(lane, *timers);
    }
    lane.enter_phase(BackgroundPhase::Completion, timers->now());
    lane.complete(timers->now());
    lane.end_pass(timers->now());
    auto resting = timers->sleep(kCycleSleep);
    co_await std::move(resting);
    lane.note_tick();
  }
}

}  // namespace corvetail::app::downloads
