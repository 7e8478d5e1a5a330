/*
 * Two endless loops share the preview queue. The activation worker pops groups, but lets ready
 * previews delay them up to a due time; the dispatcher takes previews and spawns a task for each,
 * which hands its entry back at the end. Both loops decide again from the current state of the
 * queues after a wait, so the reason a wait ended does not matter. Exceptions from activating a
 * group or running a preview are turned into plain results here.
 */
#include "app/pchat/service/activation_workers.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/links/activation_wait.hpp"
#include "app/program/log_text.hpp"
#include "app/runtime/escaped_failure.hpp"

namespace corvetail::app::pchat {
namespace {

std::uint64_t nerve_arrivals_of(const PreviewDispatcherParts& parts) {
  return parts.nerves ? parts.nerves->arrivals() : 0;
}

/// Ready with the retry answer of `run`, or true after logging a failure that escaped it.
p2p::BoxFuture<bool> caught_preview_run(const PreviewDispatcherParts& parts, const PreviewEntry& entry) {
  p2p::BoxFuture<bool> run;
  // Caught apart from the polling below, because run_preview can throw while it builds the future
  // as well as when that future runs.
  try {
    run = parts.run_preview(entry);
  } catch (...) {
    spdlog::error("[HIST] pánico en la vista previa del chat {}: {}; se reintenta", short_id(entry.id),
                  escaped_failure_text(std::current_exception()));
    return p2p::ready_future(true);
  }
  return p2p::make_future<bool>([run = std::move(run), id = entry.id](p2p::Context& cx) -> p2p::Poll<bool> {
    try {
      return run->poll(cx);
    } catch (...) {
      spdlog::error("[HIST] pánico en la vista previa del chat {}: {}; se reintenta", short_id(id),
                    escaped_failure_text(std::current_exception()));
      return true;
    }
  });
}

/// Ready at `look` (when there is one), on a change of the queue or on a Nerve arrival after
/// `seen` (when the arrivals are counted).
p2p::BoxFuture<void> dispatcher_wait(PreviewDispatcherParts& parts, std::optional<p2p::Instant> look,
                                     WakeAll::Subscription seen) {
  std::unique_ptr<p2p::Sleep> sleep;
  // Without a look time `sleep` stays empty, and only a queue change or an arrival can end the
  // wait.
  if (look) sleep = parts.timers->sleep_until(*look);
  p2p::BoxFuture<void> arrived;
  if (parts.nerves) arrived = parts.nerves->arrival_wakes().woken(seen);
  return p2p::make_future<void>([sleep = std::move(sleep), changed = parts.previews->changed().wait(),
                                 arrived = std::move(arrived)](p2p::Context& cx) -> p2p::Poll<void> {
    if (changed->poll(cx).is_ready()) return p2p::ready;
    if (arrived && arrived->poll(cx).is_ready()) return p2p::ready;
    if (sleep && sleep->poll(cx).is_ready()) return p2p::ready;
    return p2p::pending;
  });
}

bool activate_caught(const ActivationWorkerParts& parts, const std::string& group_id) {
  try {
    return parts.activate(group_id);
  } catch (...) {
    spdlog::error("[ACCT] pánico al activar el grupo {}: {}; el trabajador sigue", short_id(group_id),
                  escaped_failure_text(std::current_exception()));
    return false;
  }
}

/// Whether a group must still wait behind the ready previews now.
bool behind_previews(const ActivationWorkerParts& parts) {
  if (parts.previews->ready_count() == 0) return false;
  // No due time keeps the group waiting; at exactly the due instant it is let through, since only
  // an earlier `now` counts as behind.
  const auto due = parts.groups->next_activation_due();
  return !due || parts.timers->now() < *due;
}

}  // namespace

p2p::Task<void> run_activation_worker(ActivationWorkerParts parts) {
  for (;;) {
    if (parts.groups->queued_groups() == 0) {
      auto waiting = activation_wait(parts.groups->group_queued(), parts.previews->started(), parts.timers, std::nullopt);
      (void)co_await std::move(waiting);
      continue;
    }
    if (behind_previews(parts)) {
      auto waiting = activation_wait(parts.groups->group_queued(), parts.previews->started(), parts.timers,
                                     parts.groups->next_activation_due());
      (void)co_await std::move(waiting);
      continue;
    }
    auto handed = p2p::boxed(relay_hand_over(parts.relays));
    co_await std::move(handed);
    // The host may have taken a while: previews queued meanwhile go first again.
    if (behind_previews(parts)) continue;
    const bool previews_ready = parts.previews->ready_count() > 0;
    auto group_id = parts.groups->pop_group_activation();
    // The queue may have been emptied during the hand-over, so an empty pop just starts the turn
    // again.
    if (!group_id) continue;
    if (previews_ready) {
      spdlog::debug("[ACCT] el grupo {} lleva {} s o más en la cola: se activa aunque haya vistas previas listas",
                    short_id(*group_id), std::chrono::duration_cast<std::chrono::seconds>(kActivationLongestWait).count());
    }
    // A group that was not activated skips the pause, so the next one is tried at once.
    if (!activate_caught(parts, *group_id)) continue;
    auto pause = parts.timers->sleep(parts.pause);
    co_await std::move(pause);
  }
}

p2p::Task<void> run_preview_dispatcher(PreviewDispatcherParts parts) {
  for (;;) {
    // Subscribed before the arrival count is read: a node that connects between the two still ends
    // the wait below, instead of being missed until something else ends it.
    const auto seen = parts.nerves ? parts.nerves->arrival_wakes().subscribe() : WakeAll::Subscription{};
    (void)parts.previews->release_waiting_previews(nerve_arrivals_of(parts));
    const auto now = parts.timers->now();
    // Asked again on each turn, so a change of network counts from the next preview taken.
    const std::uint32_t limit = parts.unmetered() ? 2 : 1;
    if (auto entry = parts.previews->take_history_preview(now, limit)) {
      parts.spawn(p2p::boxed(run_history_preview_task(std::move(*entry), parts)));
      auto pause = parts.timers->sleep(parts.pause);
      co_await std::move(pause);
      continue;
    }
    auto waiting = dispatcher_wait(parts, parts.previews->next_dispatch_look(now), seen);
    co_await std::move(waiting);
  }
}

p2p::Task<void> run_history_preview_task(PreviewEntry entry, PreviewDispatcherParts parts) {
  // `entry` lives in this coroutine's frame and is moved out only after the run has ended, so the
  // reference passed here stays valid.
  auto run = caught_preview_run(parts, entry);
  const bool retry = co_await std::move(run);
  (void)parts.previews->release_waiting_previews(nerve_arrivals_of(parts));
  // The clock is read after the run, so the queue gets the time of its end and not of its start.
  parts.previews->finish_history_preview(std::move(entry), retry, parts.timers->now());
}

}  // namespace corvetail::app::pchat
