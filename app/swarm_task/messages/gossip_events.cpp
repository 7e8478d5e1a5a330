#include "app/swarm_task/messages/gossip_events.hpp"

#include <spdlog/spdlog.h>

#include "app/swarm_task/members/member_history.hpp"
#include "app/swarm_task/messages/gossip_commands.hpp"
#include "app/swarm_task/messages/gossip_intake.hpp"
#include "core/identity/topics.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::app::swarm_task {

namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget subscription_log{"[GOSSIPSUB]", "subscription"};
p2p::LogBudget resend_log{"[LIVE]", "resend"};

// A peer joining the open group's topic may bring history the node missed: a member or an own
// device is asked itself (anybody who knows the id can join the topic), and each due recheck
// ticket starts its own catch-up from the Nerve nodes.
void start_catch_ups(SwarmTaskContext& context, const std::string& group_id, const p2p::PeerId& peer) {
  if (!context.live_recheck) return;
  auto tickets = context.live_recheck->on_peer_arrival(group_id, context.now_seconds());
  if (tickets.empty()) return;  // not the open group
  if (member_or_own_device(context, group_id, peer)) ask_member_history(context, group_id, peer, "entra en su tema");
  if (!context.start_catch_up) return;
  for (auto& ticket : tickets) context.start_catch_up(std::move(ticket));
}

// Someone who counts subscribing a topic (anyone on a private chat's, a member on a group's) may
// have dropped what this node sent there a moment ago, when it did not listen yet though this
// node believed it did: those sends go to it again first, then the ones that waited, so the
// conversation keeps its order.
void resend_to_subscriber(GossipPort& gossip, LiveOutbox& outbox, const std::string& topic,
                          const p2p::PeerId& subscriber) {
  const std::size_t again = outbox.resend_settling(gossip, topic, subscriber);
  if (again == 0 || !resend_log.allow()) return;
  spdlog::info("[LIVE] {} envío(s) salieron otra vez al suscribirse alguien a {}", again, topic);
}

// What the node's memory says of the group and the peer, for the subscription's place.
PairStanding pair_standing(SwarmTaskContext& context, const std::string& group_id, const p2p::PeerId& peer) {
  if (!context.group_people) return PairStanding::Held;
  const auto now = context.group_people->now();
  if (!context.group_people->holds(group_id, now)) return PairStanding::Elsewhere;
  return context.group_people->is_member(group_id, peer, now) ? PairStanding::Member : PairStanding::Held;
}

}  // namespace

void handle_gossip_event(SwarmTaskContext& context, GossipPort& gossip, const p2p::gossipsub::Event& event) {
  namespace ev = p2p::gossipsub::event;
  std::visit(Overloaded{
                 [&](const ev::Message& message) { handle_gossip_message(context, message); },
                 [&](const ev::Subscribed& subscribed) {
                   if (subscription_log.allow()) {
                     spdlog::info("[GOSSIPSUB] Peer {} subscribed to topic: {}", subscribed.peer_id.to_base58(),
                                  subscribed.topic.hash);
                   }
                   resend_to_subscriber(gossip, *context.live_outbox, subscribed.topic.hash,
                                        subscribed.peer_id);
                   flush_live_outbox(gossip, *context.live_outbox, subscribed.topic.hash);
                   context.topic_subscribed(subscribed.topic.hash, subscribed.peer_id);
                   // A repeat of a SUBSCRIBE already heard is no news for the member count, and
                   // within a minute no arrival: it reads no store and asks nobody again.
                   const auto group_id = core::group_id_from_topic(subscribed.topic.hash);
                   if (!group_id) return;
                   const auto heard = context.group_subscribers->note(
                       *group_id, subscribed.peer_id, context.now_seconds(),
                       pair_standing(context, *group_id, subscribed.peer_id));
                   if (heard.arrival) start_catch_ups(context, *group_id, subscribed.peer_id);
                   if (heard.first && context.member_subscribed) {
                     context.member_subscribed(*group_id, subscribed.peer_id);
                   }
                 },
                 [&](const ev::Unsubscribed& unsubscribed) {
                   if (subscription_log.allow()) {
                     spdlog::info("[GOSSIPSUB] Peer {} unsubscribed from topic: {}", unsubscribed.peer_id.to_base58(),
                                  unsubscribed.topic.hash);
                   }
                   context.live_outbox->unsubscribed(unsubscribed.topic.hash, unsubscribed.peer_id);
                 },
                 [](const ev::GossipsubNotSupported& unsupported) {
                   if (subscription_log.allow()) {
                     spdlog::warn("[GOSSIPSUB] Peer {} does NOT support gossipsub!", unsupported.peer_id.to_base58());
                   }
                 },
             },
             event);
}

}  // namespace corvetail::app::swarm_task
