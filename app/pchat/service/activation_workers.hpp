#pragma once
// The two long-running tasks that drain the activation queue (groups to activate) and the
// history preview queue, started once at setup and run until the program ends.
//
// Previews go first: the activation worker leaves a queued group waiting while previews are
// ready, looking again when one starts, and activates the group anyway once it has waited
// `kActivationLongestWait` from its queuing. An activation that activated is followed by a
// pause. The preview dispatcher starts each preview in a task of its own (2 at a time on an
// unmetered network, 1 on a metered one), pausing after each start; a failed preview waits for
// its retry in the queue, and a Nerve node that connects releases the waiting ones at once.
//
// Before each activation the host's relay URLs are handed to the relay memory (relay_hand_over.hpp).
// A failure that escapes an activation or a preview (an exception) is logged and counts as
// not activated, or as a preview to retry; neither loop ends on it.
//
//   spawn(p2p::boxed(run_activation_worker(worker_parts)));
//   spawn(p2p::boxed(run_preview_dispatcher(dispatcher_parts)));
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/pchat/service/hist_preview_queue.hpp"
#include "app/pchat/service/relay_hand_over.hpp"
#include "app/state/group_activation_queue.hpp"
#include "app/state/nerve_registry.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

inline constexpr p2p::Duration kActivationPause = std::chrono::milliseconds(300);

struct ActivationWorkerParts {
  std::shared_ptr<ActivationQueue> groups;
  std::shared_ptr<HistPreviewQueue> previews;
  std::shared_ptr<p2p::TimerSource> timers;
  /// Run before each activation; its readiness hook is the host's.
  RelayHandOverParts relays;
  /// Activates one group; false when it did not (it logs its own lines).
  std::function<bool(const std::string& group_id)> activate;
  p2p::Duration pause = kActivationPause;
};

p2p::Task<void> run_activation_worker(ActivationWorkerParts parts);

struct PreviewDispatcherParts {
  std::shared_ptr<HistPreviewQueue> previews;
  std::shared_ptr<p2p::TimerSource> timers;
  /// The Nerve nodes with their arrival count; none: a count that never moves.
  std::shared_ptr<NerveRegistry> nerves;
  /// Whether the network is unmetered now.
  std::function<bool()> unmetered;
  /// One preview's work: ready with true when it must be tried again later.
  std::function<p2p::BoxFuture<bool>(const PreviewEntry& entry)> run_preview;
  /// Starts a task detached.
  std::function<void(p2p::BoxFuture<void>)> spawn;
  p2p::Duration pause = kActivationPause;
};

p2p::Task<void> run_preview_dispatcher(PreviewDispatcherParts parts);

/// One started preview: runs it, releases the waiting previews when a Nerve node arrived
/// meanwhile, and hands the entry back to the queue.
p2p::Task<void> run_history_preview_task(PreviewEntry entry, PreviewDispatcherParts parts);

}  // namespace corvetail::app::pchat
