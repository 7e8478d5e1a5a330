/*
 * Routes each gossipsub event by its kind: messages go to the intake, a subscription is logged and
 * flushes that topic's live outbox, and the other two kinds only leave a log line.
 */
#include "app/swarm_task/gossip_events.hpp"

#include <spdlog/spdlog.h>

#include "app/swarm_task/gossip_commands.hpp"
#include "app/swarm_task/gossip_intake.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::app::swarm_task {

void handle_gossip_event(SwarmTaskContext& context, GossipPort& gossip, const p2p::gossipsub::Event& event) {
  namespace ev = p2p::gossipsub::event;
  // No lambda here catches everything, so an event kind added to the variant without its own
  // handler stops the build.
  std::visit(Overloaded{
                 [&](const ev::Message& message) { handle_gossip_message(context, message); },
                 [&](const ev::Subscribed& subscribed) {
                   spdlog::info("[GOSSIPSUB] Peer {} subscribed to topic: {}", subscribed.peer_id.to_base58(),
                                subscribed.topic.hash);
                   // A new subscriber may be whom waiting sends need; live_outbox is dereferenced
                   // unchecked, so it must be set beforehand.
                   flush_live_outbox(gossip, *context.live_outbox, subscribed.topic.hash);
                 },
                 [](const ev::Unsubscribed& unsubscribed) {
                   spdlog::info("[GOSSIPSUB] Peer {} unsubscribed from topic: {}", unsubscribed.peer_id.to_base58(),
                                unsubscribed.topic.hash);
                 },
                 [](const ev::GossipsubNotSupported& unsupported) {
                   spdlog::warn("[GOSSIPSUB] Peer {} does NOT support gossipsub!", unsupported.peer_id.to_base58());
                 },
             },
             event);
}

}  // namespace corvetail::app::swarm_task
