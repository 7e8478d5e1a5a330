#pragma once
// PchatRuntime: what the private chat runs with for the life of the process: its service, the
// stop signal of its loops, and whether the loops were started. Built at start-up; the loops
// start once, eight seconds after the start-up tasks.
//
//   spawn(p2p::boxed(delayed_pchat_start(runtime)));
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "app/pchat/requests/inbox_item_apply.hpp"
#include "app/pchat/runtime/supervised_pass.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

struct PchatRuntime {
  std::shared_ptr<PchatService> service;
  /// Starts a task detached on the application's runtime.
  std::function<void(p2p::BoxFuture<void>)> spawn;
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
  std::atomic<bool> loops_started{false};
  /// The check of a request's group membership proof the inbox poll files requests with.
  ViaProofCheck via_proof;
};

/// Starts the loops once per process, in start order; gives how many it started (none on a
/// second call).
std::size_t start_pchat_loops(PchatRuntime& runtime);

/// Eight seconds, then `start_pchat_loops`.
p2p::Task<void> delayed_pchat_start(std::shared_ptr<PchatRuntime> runtime);

}  // namespace corvetail::app::pchat
