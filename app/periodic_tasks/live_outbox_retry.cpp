#include "app/periodic_tasks/live_outbox_retry.hpp"

namespace corvetail::app {

p2p::Task<void> live_outbox_retry_task(std::shared_ptr<p2p::TimerSource> timers,
                                       std::shared_ptr<swarm_task::LiveOutbox> outbox, SwarmCommandSender commands) {
  for (;;) {
    co_await timers->sleep(kLiveOutboxRetryPeriod);
    if (outbox->waiting() > 0 || outbox->settling() > 0) (void)commands.try_send(SwarmCommand{command::FlushLiveOutbox{}});
  }
}

}  // namespace corvetail::app
