/*
 * Drives the lane as one endless coroutine in which a single event is handled per pass and the
 * upkeep steps follow it. The handler runs inside the poll itself, so the awaited value says only
 * whether to go on. Because the sources are polled in a fixed order, a ready gesture goes ahead of
 * everything else, and whatever else was ready waits for a later pass. The lane, the disk watcher
 * and the timers are held by reference in the future, so they must outlive each wait, as the
 * coroutine's locals do.
 */
#include "app/downloads/express/run_express_lane.hpp"

#include "app/downloads/express/disk_catch_up.hpp"

namespace corvetail::app::downloads {
namespace {

enum class Woke : std::uint8_t { Event = 0, Closed = 1 };

/// Polls the sources in their fixed order and handles the first ready one.
p2p::BoxFuture<Woke> next_event(ExpressLane& lane, DiskCatchUp& catch_up, p2p::TimerSource& timers,
                                p2p::Duration bound) {
  // Created once per wait and kept by the closure, so that repeated polls share one deadline
  // instead of starting the bound again.
  auto timer = std::shared_ptr<p2p::Sleep>(timers.sleep(bound));
  return p2p::make_future<Woke>([&lane, &catch_up, &timers, timer](p2p::Context& cx) -> p2p::Poll<Woke> {
    auto& parts = lane.parts();
    const auto now = timers.now();
    if (auto gesture = parts.gestures.poll_recv(cx); gesture.is_ready()) {
      auto taken = gesture.take();
      // Only the end of the gesture queue stops the lane; a seek, holder, reply or report queue
      // that yields no value falls through to the next source.
      if (!taken) return Woke::Closed;
      lane.enter_phase(ExpressPhase::Gesture, now);
      lane.take_gesture(std::move(*taken));
      return Woke::Event;
    }
    if (auto seek = parts.seeks.poll_recv(cx); seek.is_ready()) {
      if (auto taken = seek.take()) {
        lane.enter_phase(ExpressPhase::Seek, now);
        lane.take_seek(*taken, now);
        return Woke::Event;
      }
    }
    // A holder back queues what waited for him, as a gesture queues what the user opened.
    if (parts.holders_back) {
      if (auto peer = parts.holders_back->poll_recv(cx); peer.is_ready()) {
        if (auto taken = peer.take()) {
          lane.enter_phase(ExpressPhase::Gesture, now);
          lane.take_holder_back(*taken, now);
          return Woke::Event;
        }
      }
    }
    if (auto reply = parts.replies.poll_recv(cx); reply.is_ready()) {
      if (auto taken = reply.take()) {
        lane.enter_phase(ExpressPhase::Reply, now);
        lane.take_reply(ChunkTaskResult{std::move(taken->cid), taken->chunk_index, std::move(taken->source),
                                        std::move(taken->outcome)},
                        now);
        return Woke::Event;
      }
    }
    if (!lane.inits().empty()) {
      if (auto init = lane.inits().poll_next(cx); init.is_ready()) {
        lane.enter_phase(ExpressPhase::Init, now);
        if (auto taken = init.take()) lane.take_init(std::move(*taken), now);
        return Woke::Event;
      }
    }
    if (auto report = lane.reports().poll_recv(cx); report.is_ready()) {
      if (auto taken = report.take()) {
        lane.enter_phase(ExpressPhase::Dht, now);
        lane.take_report(std::move(*taken));
        return Woke::Event;
      }
    }
    if (!lane.requests().empty()) {
      if (auto request = lane.requests().poll_next(cx); request.is_ready()) {
        lane.enter_phase(ExpressPhase::Request, now);
        if (auto taken = request.take()) lane.take_reply(std::move(*taken), now);
        return Woke::Event;
      }
    }
    // The disk took chunks of a download it held back: the pass plans for it as the tick would.
    if (catch_up.poll_woken(cx)) {
      lane.enter_phase(ExpressPhase::Tick, now);
      return Woke::Event;
    }
    // Reached only when nothing above was ready, so a tick is noted only in a pass that found no
    // other work.
    if (timer->poll(cx).is_ready()) {
      lane.enter_phase(ExpressPhase::Tick, now);
      lane.note_tick();
      return Woke::Event;
    }
    return p2p::pending;
  });
}

}  // namespace

p2p::Task<void> run_express_lane(ExpressLaneParts parts) {
  // Copied out before `parts` is moved into the lane.
  auto timers = parts.state.timers;
  ExpressLane lane(std::move(parts));
  DiskCatchUp catch_up;
  lane.next_pass(timers->now());
  auto bound = lane.activate(timers->now());
  for (;;) {
    // Asked again in each pass, since the event just handled may have changed whether the disk
    // holds a download back.
    if (lane.held_by_disk()) catch_up.arm();
    lane.pause_clock(timers->now());
    auto waiting = next_event(lane, catch_up, *timers, bound);
    const auto woke = co_await std::move(waiting);
    // Leaves at once, without the maintenance, top-up and publishing of a normal pass.
    if (woke == Woke::Closed) co_return;
    lane.enter_phase(ExpressPhase::Maintenance, timers->now());
    lane.maintain(timers->now());
    lane.enter_phase(ExpressPhase::TopUp, timers->now());
    lane.top_up(timers->now());
    lane.enter_phase(ExpressPhase::Panel, timers->now());
    lane.publish();
    lane.next_pass(timers->now());
    // The bound returned here limits the next wait, just as the call ahead of the loop limits the
    // first.
    bound = lane.activate(timers->now());
  }
}

}  // namespace corvetail::app::downloads
