#include "app/group_tasks/group_sync_state_task.hpp"

#include "app/records/group_records.hpp"

namespace corvetail::app {
namespace {

// Ready once the tracker changed after the pass that read `generation`, or at `due`.
class TrackerWait final : public p2p::Future<void> {
 public:
  TrackerWait(std::shared_ptr<SharedSyncTracker> tracker, std::uint64_t generation, std::unique_ptr<p2p::Sleep> due)
      : tracker_(std::move(tracker)), generation_(generation), due_(std::move(due)) {}

  p2p::Poll<void> poll(p2p::Context& cx) override {
    if (tracker_->changed_since(generation_, cx)) return p2p::ready;
    if (due_ && due_->poll(cx).is_ready()) return p2p::ready;
    return p2p::pending;
  }

 private:
  std::shared_ptr<SharedSyncTracker> tracker_;
  std::uint64_t generation_;
  std::unique_ptr<p2p::Sleep> due_;
};

}  // namespace

DueGroupStates take_due_group_states(SharedSyncTracker& tracker, const p2p::TimerSource& timers) {
  return tracker.take_due_states(timers.now());
}

p2p::Task<void> run_group_sync_events(std::shared_ptr<p2p::TimerSource> timers,
                                      std::shared_ptr<SharedSyncTracker> tracker, EmitEvent emit) {
  for (;;) {
    auto due = take_due_group_states(*tracker, *timers);
    // An interface that is not there loses the event; the next change sends a fresh state.
    for (const auto& state : due.states) emit(kGroupSyncStateEvent, to_json(state));
    TrackerWait wait(tracker, due.generation, due.next_due ? timers->sleep_until(*due.next_due) : nullptr);
    co_await std::move(wait);
  }
}

}  // namespace corvetail::app
