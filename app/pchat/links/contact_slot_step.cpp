/*
 * Waits for the host to be ready, then runs slot passes in a row and adds their counts into one
 * summary, so a backlog larger than one pass's budget is worked off within a single run.
 */
#include "app/pchat/links/contact_slot_step.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kContactBusyPassesMax = 3;
constexpr p2p::Duration kContactBusyWait = 30s;

void add_pass(ContactStepSummary& summary, const SlotPassReport& report) {
  summary.published += report.published;
  summary.deleted += report.deleted;
  summary.failed += report.failed;
  summary.occupied += report.occupied;
  // Overwritten, not summed, since the next pass takes up what this one left: 300 pending and then
  // 100 means 100.
  summary.pending = report.pending;
  summary.no_nodes = report.no_nodes;
}

/// Another pass is worth running only when this one did work, left some and found nodes.
bool contact_pass_again(const SlotPassReport& report) {
  // Without the test for work done, a pass that only left things pending would be repeated at
  // once, up to the limit.
  return report.published + report.deleted + report.failed + report.occupied > 0 && report.pending > 0 &&
         !report.no_nodes;
}

}  // namespace

p2p::Task<ContactStepSummary> refresh_contact_slots(std::shared_ptr<PchatService> service,
                                                   std::shared_ptr<StopSignal> stop) {
  auto ready = service->env().host_ready();
  co_await std::move(ready);
  ContactStepSummary summary;
  std::uint32_t busy = 0;
  for (std::uint32_t passes = 0; passes < kContactPassesPerStep; ++passes) {
    auto passing = run_contact_slot_pass(service);
    const auto report = co_await std::move(passing);
    if (report.busy) {
      if (++busy > kContactBusyPassesMax) {
        summary.stopped = true;
        break;
      }
      auto waiting = wait_or_stop(service->transport().timers, kContactBusyWait, stop);
      if (!co_await std::move(waiting)) {
        summary.stopped = true;
        break;
      }
      // A busy try also uses up one of the 100 passes.
      continue;
    }
    add_pass(summary, report);
    if (!contact_pass_again(report)) break;
  }
  co_return summary;
}

}  // namespace corvetail::app::pchat
