// Messages received from peers: the checks that drop them, the topic and
// duplicate tests (before the signature's verification, so a copy on a topic we
// do not take or already seen costs no verification), delivery to the
// application and forwarding to the mesh at once. Only a message on a subscribed
// topic counts as seen.
#include <spdlog/spdlog.h>

#include "p2p/core/log_budget.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/protocols/gossipsub/behaviour.hpp"

// Lines that peers can trigger at will are held to a budget.
namespace {
corvetail::p2p::LogBudget message_cap_log{"[libp2p_gossipsub]", "message cap"};
corvetail::p2p::LogBudget invalid_message_log{"[libp2p_gossipsub]", "invalid message"};
corvetail::p2p::LogBudget foreign_topic_log{"[libp2p_gossipsub]", "foreign topic"};
}  // namespace

namespace corvetail::p2p::gossipsub {
namespace {

GossipMessage as_gossip_message(const RawMessage& message) {
  return GossipMessage{message.source, message.data, message.sequence_number, message.topic};
}

std::optional<PeerId> own_author(const PublishIdentity& identity) {
  if (const auto* signing = std::get_if<identity::Signing>(&identity)) return signing->author;
  if (const auto* fixed = std::get_if<identity::FixedAuthor>(&identity)) return fixed->author;
  return std::nullopt;
}

}  // namespace

void Behaviour::handle_received_messages(const PeerId& peer, std::vector<RawMessage> messages,
                                         const std::vector<std::optional<PendingSignature>>& pending) {
  const auto cap = config_.max_rpc_messages();
  for (std::size_t position = 0; position < messages.size(); ++position) {
    if (cap && position == *cap) {
      if (message_cap_log.allow()) {
        spdlog::warn(
            "[libp2p_gossipsub] Received more messages than permitted. Ignoring further messages. "
            "Processed: {} peer={}",
            *cap, peer.to_base58());
      }
      return;
    }
    handle_received_message(std::move(messages[position]), peer,
                            position < pending.size() ? pending[position] : std::nullopt);
  }
}

// A peer publishes and forwards a topic's messages only to those it heard subscribe there, so
// a message on a topic we do not take is a fault of its sender, unless our UNSUBSCRIBE was
// still on its way: for `unsubscribe_backoff` after we leave a topic, its messages are counted
// but excused. The counts live as long as the peer's connection.
void Behaviour::count_foreign_topic_message(const PeerId& peer, const TopicHash& topic) {
  if (!connected_peers_.contains(peer)) return;
  auto& count = foreign_topic_messages_[peer];
  ++count.messages;
  if (auto left = left_topics_.find(topic);
      left != left_topics_.end() && now_() < left->second + config_.unsubscribe_backoff()) {
    return;
  }
  ++count.unexcused;
  if (peer_score_) peer_score_->score.add_penalty(peer, 1);
  // Told at the first and at every tenfold after, so a flood shows in the log without filling it.
  const auto told = count.unexcused;
  bool power_of_ten = told > 0;
  for (auto rest = told; rest > 1 && power_of_ten; rest /= 10) power_of_ten = rest % 10 == 0;
  if (power_of_ten && foreign_topic_log.allow()) {
    spdlog::warn("[libp2p_gossipsub] Peer sent {} messages on topics it never heard us subscribe to peer={} topic={}",
                 told, peer.to_base58(), topic.hash);
  }
}

void Behaviour::report_invalid_message(const PeerId& peer, const RejectedMessage& rejected) {
  if (invalid_message_log.allow()) {
    spdlog::warn("[libp2p_gossipsub] Invalid message from peer. Reason: {} peer={} source={}",
                 to_string(rejected.error), peer.to_base58(),
                 rejected.message.source ? rejected.message.source->debug() : std::string("None"));
  }
  handle_invalid_message(peer, rejected.message, rejected.error);
}

bool Behaviour::is_self_published(const RawMessage& message, const MessageId& id, const PeerId& propagation_source) {
  if (config_.accept_own_messages()) return false;
  if (auto own = own_author(publish_identity_)) return propagation_source != *own && message.source == own;
  return published_message_ids_.contains(id);
}

void Behaviour::handle_invalid_message(const PeerId& peer, const RawMessage& message, const RejectReason& reason) {
  if (!peer_score_) return;
  const MessageId id = config_.message_id(as_gossip_message(message));
  peer_score_->score.reject_with_reason(peer, id, message.topic, reason);
  peer_score_->promises.message_rejected(id, reason);
}

void Behaviour::handle_received_message(RawMessage message, const PeerId& propagation_source,
                                        const std::optional<PendingSignature>& pending) {
  const GossipMessage delivered = as_gossip_message(message);
  const MessageId id = config_.message_id(delivered);
  spdlog::debug("[libp2p_gossipsub] Handling message from peer peer={} message={}", propagation_source,
                id.to_string());
  if (blacklisted_peers_.contains(propagation_source)) {
    spdlog::debug("[libp2p_gossipsub] Rejecting message from blacklisted peer peer={}",
                  propagation_source);
    return;
  }
  if (message.source && blacklisted_peers_.contains(*message.source)) {
    spdlog::debug("[libp2p_gossipsub] Rejecting message from peer because of blacklisted source peer={} source={}",
                  propagation_source, *message.source);
    handle_invalid_message(propagation_source, message, RejectKind::BlackListedSource);
    return;
  }
  message.validated = true;
  if (is_self_published(message, id, propagation_source)) {
    spdlog::debug("[libp2p_gossipsub] Dropping message claiming to be from self but forwarded from source "
                  "message={} source={}",
                  id.to_string(), propagation_source);
    handle_invalid_message(propagation_source, message, RejectKind::SelfOrigin);
    return;
  }
  // A message on a topic this node does not subscribe leaves no trace: a peer that still
  // believes we listen there sends it early, and the copy that comes once we subscribe must
  // not be taken for a repeat of one we never delivered. Since such copies never become
  // duplicates, this test comes before the signature's: one signed message replayed on a
  // foreign topic would otherwise cost a verification per copy.
  if (!mesh_.contains(message.topic)) {
    spdlog::debug("[libp2p_gossipsub] Received message on a topic we are not subscribed to topic={}",
                  message.topic.hash);
    count_foreign_topic_message(propagation_source, message.topic);
    return;
  }
  if (duplicate_cache_.holds(id)) {
    spdlog::debug("[libp2p_gossipsub] Message already received, ignoring message={}", id.to_string());
    return;
  }
  // Only now, for a message not seen before: a forged copy that comes first is refused here
  // and leaves its id unseen, so the genuine message is still taken when it arrives.
  if (pending && !pending->verify()) {
    report_invalid_message(propagation_source, signature_rejected(std::move(message)));
    return;
  }
  duplicate_cache_.insert(id);
  spdlog::debug("[libp2p_gossipsub] Put message in duplicate_cache and resolve promises message={}", id.to_string());
  mcache_.put(id, message);
  spdlog::debug("[libp2p_gossipsub] Sending received message to user");
  events_.emplace_back(ToSwarmCommand::GenerateEvent{event::Message{propagation_source, id, delivered}});
  forward_message(id, message, propagation_source);
  spdlog::debug("[libp2p_gossipsub] Completed message handling for message message={}", id.to_string());
}

bool Behaviour::forward_message(const MessageId& id, const RawMessage& message,
                                const std::optional<PeerId>& propagation_source) {
  spdlog::debug("[libp2p_gossipsub] Forwarding message message={}", id.to_string());
  // Neither the peer that handed it over nor its author needs a copy back.
  auto excluded = [&](const PeerId& peer) { return peer == propagation_source || peer == message.source; };
  std::set<PeerId> recipients;
  for (const auto& peer : explicit_peers_) {
    auto topics = peer_topics_.find(peer);
    if (topics != peer_topics_.end() && topics->second.contains(message.topic) && !excluded(peer)) {
      recipients.insert(peer);
    }
  }
  if (auto mesh = mesh_.find(message.topic); mesh != mesh_.end()) {
    for (const auto& peer : mesh->second) {
      if (!excluded(peer)) recipients.insert(peer);
    }
  }
  if (recipients.empty()) return false;
  for (const auto& peer : recipients) {
    spdlog::debug("[libp2p_gossipsub] Sending message to peer peer={} message={}", peer, id.to_string());
    send_message(peer, Forward{message});
  }
  spdlog::debug("[libp2p_gossipsub] Completed forwarding message");
  return true;
}

}  // namespace corvetail::p2p::gossipsub
