/*
 * Each call sends the network task one ForgetLiveTopic command for the topic made from the given
 * id: one function returns a future to await, the other makes a single attempt and returns at
 * once.
 */
#include "app/outbound/live_topic_forget.hpp"

#include <spdlog/spdlog.h>

#include "app/network_queues/queue_command.hpp"
#include "core/identity/topics.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {

p2p::BoxFuture<SendOutcome> live_outbox_forget_topic(const AppState& state, const std::string& chat_id) {
  return queue_command(state.swarm_tx, SwarmCommand{command::ForgetLiveTopic{core::group_topic(chat_id)}});
}

void offer_live_topic_forget(const AppState& state, const std::string& group_id) {
  // `state` is const, so the attempt goes through a local copy of the sender.
  SwarmCommandSender commands = state.swarm_tx;
  if (!commands.try_send(SwarmCommand{command::ForgetLiveTopic{core::group_topic(group_id)}})) {
    spdlog::warn("[LIVE] sin sitio en la cola de comandos: lo que espera de {} se descarta al siguiente arranque",
                 utf8_prefix(group_id, 8));
  }
}

}  // namespace corvetail::app
