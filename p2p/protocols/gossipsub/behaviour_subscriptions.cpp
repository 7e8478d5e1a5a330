// What a connection handler reports: the peer's protocol kind and the
// subscription part of its RPCs, with the mesh entry and GRAFT a subscription
// may earn at once.
#include <map>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "p2p/core/log_budget.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/protocols/gossipsub/behaviour.hpp"

// Lines that peers can trigger at will are held to a budget.
namespace {
corvetail::p2p::LogBudget topic_limit_log{"[libp2p_gossipsub]", "subscription limit"};
}  // namespace

namespace corvetail::p2p::gossipsub {
namespace {

using Action = SubscriptionChange::Action;

std::string debug_list(const std::vector<SubscriptionChange>& subscriptions) {
  std::string text = "[";
  for (const auto& entry : subscriptions) {
    if (text.size() > 1) text += ", ";
    text += fmt::format("Subscription {{ action: {}, topic_hash: {} }}",
                        entry.action == Action::Subscribe ? "Subscribe" : "Unsubscribe", entry.topic_hash.hash);
  }
  return text + "]";
}

/// One entry per topic: a subscription and its opposite in the same list cancel.
std::map<TopicHash, Action> cancel_opposites(const std::vector<SubscriptionChange>& subscriptions) {
  std::map<TopicHash, Action> pending;
  for (const auto& entry : subscriptions) {
    auto [it, inserted] = pending.try_emplace(entry.topic_hash, entry.action);
    if (!inserted && it->second != entry.action) pending.erase(it);
  }
  return pending;
}

bool is_gossipsub_kind(GossipPeerKind kind) {
  return kind == GossipPeerKind::GossipsubV11 || kind == GossipPeerKind::GossipsubV10;
}

}  // namespace

void Behaviour::on_connection_handler_event(const PeerId& peer, ConnectionId connection, HandlerEvent event) {
  if (auto* kind = std::get_if<handler_event::PeerKind>(&event)) {
    on_peer_kind(peer, kind->kind);
    return;
  }
  if (std::holds_alternative<handler_event::GaveUp>(event)) {
    on_handler_gave_up(peer, connection);
    return;
  }
  ReceivedRpc& received = std::get<handler_event::Message>(event).rpc;
  if (!received.rpc.subscriptions.empty()) handle_received_subscriptions(peer, received.rpc.subscriptions);
  for (const auto& rejected : received.invalid_messages) report_invalid_message(peer, rejected);
  handle_received_messages(peer, std::move(received.rpc.messages), received.pending_signatures);
  handle_control(peer, std::move(received.rpc.control));
}

void Behaviour::on_peer_kind(const PeerId& peer, GossipPeerKind kind) {
  if (kind == GossipPeerKind::NotSupported) {
    spdlog::debug("[libp2p_gossipsub] Peer does not support gossipsub protocols peer={}", peer);
    events_.emplace_back(ToSwarmCommand::GenerateEvent{event::GossipsubNotSupported{peer}});
    return;
  }
  auto connected = connected_peers_.find(peer);
  if (connected == connected_peers_.end()) return;
  spdlog::debug("[libp2p_gossipsub] New peer type found for peer peer={} peer_type={}", peer,
                to_string(kind));
  if (connected->second.kind == GossipPeerKind::Floodsub) connected->second.kind = kind;
}

bool Behaviour::takes_into_mesh(const PeerId& peer, const TopicHash& topic) const {
  if (explicit_peers_.contains(peer)) return false;
  auto connected = connected_peers_.find(peer);
  if (connected == connected_peers_.end() || !is_gossipsub_kind(connected->second.kind)) return false;
  if (connected->second.connections.empty()) return false;
  if (backoffs_.is_backoff_with_slack(topic, peer)) return false;
  auto mesh = mesh_.find(topic);
  return mesh != mesh_.end() && mesh->second.size() < config_.mesh_n_low() && !mesh->second.contains(peer);
}

void Behaviour::handle_received_subscriptions(const PeerId& peer, const std::vector<SubscriptionChange>& subscriptions) {
  spdlog::debug("[libp2p_gossipsub] Handling subscriptions: {} source={}", debug_list(subscriptions),
                peer);
  auto known = peer_topics_.find(peer);
  if (known == peer_topics_.end()) {
    spdlog::error("[libp2p_gossipsub] Subscription by unknown peer peer={}", peer.to_base58());
    return;
  }
  std::set<TopicHash>& peer_topics = known->second;
  std::vector<TopicHash> unsubscribed;
  std::vector<TopicHash> topics_to_graft;
  std::vector<Event> application_events;
  for (const auto& [topic, action] : cancel_opposites(subscriptions)) {
    if (action == Action::Subscribe) {
      if (!peer_topics.contains(topic) && peer_topics.size() >= max_topics_per_peer) {
        if (topic_limit_log.allow()) {
          spdlog::warn("[libp2p_gossipsub] Ignoring subscription beyond the per-peer topic limit peer={} topic={}",
                       peer.to_base58(), topic.hash);
        }
        continue;
      }
      if (topic_peers_[topic].insert(peer).second) {
        spdlog::debug("[libp2p_gossipsub] SUBSCRIPTION: Adding gossip peer to topic peer={} topic={}",
                      peer, topic.hash);
      }
      peer_topics.insert(topic);
      if (takes_into_mesh(peer, topic)) {
        mesh_[topic].insert(peer);
        spdlog::debug("[libp2p_gossipsub] SUBSCRIPTION: Adding peer to the mesh for topic peer={} topic={}",
                      peer, topic.hash);
        spdlog::debug("[libp2p_gossipsub] Sending GRAFT to peer for topic peer={} topic={}", peer,
                      topic.hash);
        topics_to_graft.push_back(topic);
      }
      application_events.emplace_back(event::Subscribed{peer, topic});
    } else {
      if (auto subscribers = topic_peers_.find(topic); subscribers != topic_peers_.end()) {
        if (subscribers->second.erase(peer) > 0) {
          spdlog::debug("[libp2p_gossipsub] SUBSCRIPTION: Removing gossip peer from topic peer={} topic={}",
                        peer, topic.hash);
        }
        // An emptied entry would let peers grow this map without bound by naming topics.
        if (subscribers->second.empty()) topic_peers_.erase(subscribers);
      }
      peer_topics.erase(topic);
      unsubscribed.push_back(topic);
      application_events.emplace_back(event::Unsubscribed{peer, topic});
    }
  }
  for (const auto& topic : unsubscribed) remove_from_mesh(peer, topic, std::nullopt, false);
  if (!topics_to_graft.empty()) notify_joined_mesh(peer, topics_to_graft);
  for (const auto& topic : topics_to_graft) send_message(peer, ControlItem{Graft{topic}});
  for (auto& event : application_events) events_.emplace_back(ToSwarmCommand::GenerateEvent{std::move(event)});
  spdlog::trace("[libp2p_gossipsub] Completed handling subscriptions from source source={}", peer);
}

}  // namespace corvetail::p2p::gossipsub
