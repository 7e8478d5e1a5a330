#pragma once
// The live outbox's follow-up: every 60 s, while sends are waiting or rows of sends gossip took
// wait to settle, the network task is asked to try them again and delete what settled. The ask
// is offered without waiting; a full or closed queue drops it, and the next round asks again.
//
//   p2p::spawn(io, p2p::boxed(live_outbox_retry_task(timers, outbox, state.swarm_tx)));
#include <memory>

#include "app/network_queues/swarm_command.hpp"
#include "app/swarm_task/messages/live_outbox.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

inline constexpr p2p::Duration kLiveOutboxRetryPeriod = std::chrono::seconds(60);

/// Runs for ever; the first check comes one period after the start.
p2p::Task<void> live_outbox_retry_task(std::shared_ptr<p2p::TimerSource> timers,
                                       std::shared_ptr<swarm_task::LiveOutbox> outbox, SwarmCommandSender commands);

}  // namespace corvetail::app
