/*
 * Builds the chat's background loops and hands them to the application's spawner, either directly
 * or after a short delay.
 */
#include "app/pchat/runtime/pchat_runtime.hpp"

#include "app/pchat/runtime/account_loop_wiring.hpp"
#include "app/pchat/runtime/pchat_loops.hpp"

namespace corvetail::app::pchat {

std::size_t start_pchat_loops(PchatRuntime& runtime) {
  // The atomic exchange lets exactly one caller through, even when two arrive together; the flag
  // is never reset here, so a stopped runtime cannot be started again.
  if (runtime.loops_started.exchange(true)) return 0;
  const auto& service = runtime.service;
  const auto& stop = runtime.stop;
  std::vector<p2p::BoxFuture<void>> loops;
  loops.push_back(p2p::boxed(run_startup_mailbox(service, stop)));
  // The check is copied into the loop now, so via_proof must be set before the start.
  loops.push_back(p2p::boxed(run_inbox_poll_loop(service, stop, runtime.via_proof)));
  loops.push_back(p2p::boxed(run_outbox_loop(service, stop)));
  loops.push_back(p2p::boxed(run_contacts_loop(service, stop)));
  loops.push_back(p2p::boxed(run_delivery_record_loop(service, stop)));
  loops.push_back(p2p::boxed(run_cleanup_loop(service, stop)));
  loops.push_back(p2p::boxed(watch_network_changes(service, stop)));
  loops.push_back(p2p::boxed(run_account_state_loop(account_loop_hooks(service), stop)));
  const auto count = loops.size();
  for (auto& loop : loops) runtime.spawn(std::move(loop));
  return count;
}

// Taking the shared pointer by value keeps the runtime alive during the sleep.
p2p::Task<void> delayed_pchat_start(std::shared_ptr<PchatRuntime> runtime) {
  auto pause = runtime->service->transport().timers->sleep(std::chrono::seconds(8));
  co_await std::move(pause);
  (void)start_pchat_loops(*runtime);
}

}  // namespace corvetail::app::pchat
