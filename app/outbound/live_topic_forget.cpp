#include "app/outbound/live_topic_forget.hpp"

#include "app/network_queues/queue_command.hpp"
#include "core/identity/topics.hpp"

namespace corvetail::app {

p2p::BoxFuture<SendOutcome> live_outbox_forget_topic(const AppState& state, const std::string& chat_id) {
  return queue_command(state.swarm_tx, SwarmCommand{command::ForgetLiveTopic{core::group_topic(chat_id)}});
}

}  // namespace corvetail::app
