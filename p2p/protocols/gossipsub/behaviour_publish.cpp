// Own publications: authorship, the duplicate and size checks, the choice of
// recipients and the caches that later answer IWANT and suppress echoes.
#include <random>

#include <spdlog/spdlog.h>

#include "p2p/identity/peer_id_format.hpp"
#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

std::uint64_t random_sequence_number() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

PublishError publish_error(PublishError::Kind kind) { return PublishError{kind, {}, {}}; }

}  // namespace

tl::expected<RawMessage, PublishError> Behaviour::build_own_message(const TopicHash& topic, Bytes data) {
  RawMessage message;
  message.data = std::move(data);
  message.topic = topic;
  message.validated = true;
  return std::visit(
      Overloaded{
          [&](identity::Signing& s) -> tl::expected<RawMessage, PublishError> {
            message.source = s.author;
            message.sequence_number = s.last_sequence.next();
            const proto::Message unsigned_record = message.to_proto();
            auto signature = s.keypair.sign(signed_bytes(unsigned_record));
            if (!signature) return tl::unexpected(PublishError{PublishError::Kind::SigningError, signature.error(), {}});
            message.signature = std::move(*signature);
            message.key = s.inline_key;
            return message;
          },
          [&](identity::FixedAuthor& f) -> tl::expected<RawMessage, PublishError> {
            message.source = f.author;
            message.sequence_number = random_sequence_number();
            return message;
          },
          [&](identity::RandomSource&) -> tl::expected<RawMessage, PublishError> {
            message.source = PeerId::random();
            message.sequence_number = random_sequence_number();
            return message;
          },
          [&](identity::Anonymous&) -> tl::expected<RawMessage, PublishError> { return message; },
      },
      publish_identity_);
}

std::set<PeerId> Behaviour::publish_recipients(const TopicHash& topic) {
  std::set<PeerId> recipients;
  auto subscribers = topic_peers_.find(topic);
  if (subscribers == topic_peers_.end()) return recipients;
  const double publish_threshold = peer_score_ ? peer_score_->thresholds.publish_threshold : 0.0;
  if (config_.flood_on_publish()) {
    for (const auto& peer : subscribers->second) {
      if (explicit_peers_.contains(peer) || !score_below(peer, publish_threshold)) recipients.insert(peer);
    }
    return recipients;
  }
  if (auto mesh = mesh_.find(topic); mesh != mesh_.end()) {
    recipients.insert(mesh->second.begin(), mesh->second.end());
  } else {
    spdlog::debug("[libp2p_gossipsub] Topic not in the mesh topic={}", topic.hash);
    if (auto fanout = fanout_.find(topic); fanout != fanout_.end()) {
      recipients.insert(fanout->second.begin(), fanout->second.end());
    } else {
      auto chosen = get_random_peers(topic, config_.mesh_n(), [&](const PeerId& peer) {
        return !explicit_peers_.contains(peer) && !score_below(peer, publish_threshold);
      });
      for (const auto& peer : chosen) {
        spdlog::debug("[libp2p_gossipsub] Peer added to fanout peer={}", peer);
        recipients.insert(peer);
      }
      fanout_[topic] = std::move(chosen);
    }
    fanout_last_published_[topic] = now_();
  }
  for (const auto& peer : subscribers->second) {
    if (explicit_peers_.contains(peer)) recipients.insert(peer);
  }
  for (const auto& [peer, connections] : connected_peers_) {
    if (connections.kind == GossipPeerKind::Floodsub && !connections.connections.empty() &&
        !score_below(peer, publish_threshold)) {
      recipients.insert(peer);
    }
  }
  return recipients;
}

tl::expected<MessageId, PublishError> Behaviour::publish(const TopicHash& topic, Bytes data) {
  return publish_message(topic, std::move(data), std::nullopt);
}

tl::expected<MessageId, PublishError> Behaviour::publish_again_to(const TopicHash& topic, Bytes data,
                                                                  const PeerId& peer) {
  return publish_message(topic, std::move(data), peer);
}

tl::expected<MessageId, PublishError> Behaviour::publish_message(const TopicHash& topic, Bytes data,
                                                                 const std::optional<PeerId>& again_to) {
  auto message = build_own_message(topic, std::move(data));
  if (!message) return tl::unexpected(message.error());
  const MessageId id =
      config_.message_id(GossipMessage{message->source, message->data, message->sequence_number, message->topic});
  if (message->encoded_len() > config_.max_transmission_size()) {
    return tl::unexpected(publish_error(PublishError::Kind::MessageTooLarge));
  }
  if (!again_to && duplicate_cache_.contains(id)) {
    spdlog::warn("[libp2p_gossipsub] Not publishing a message that has already been published message={}",
                 id.to_string());
    return tl::unexpected(publish_error(PublishError::Kind::Duplicate));
  }
  spdlog::trace("[libp2p_gossipsub] Publishing message message={}", id.to_string());
  std::set<PeerId> recipients = publish_recipients(topic);
  if (again_to) recipients = recipients.contains(*again_to) ? std::set<PeerId>{*again_to} : std::set<PeerId>{};
  if (recipients.empty()) return tl::unexpected(publish_error(PublishError::Kind::InsufficientPeers));

  duplicate_cache_.insert(id);
  mcache_.put(id, *message);
  const bool untraceable_author = std::holds_alternative<identity::RandomSource>(publish_identity_) ||
                                  std::holds_alternative<identity::Anonymous>(publish_identity_);
  if (untraceable_author && !config_.accept_own_messages()) published_message_ids_.insert(id);
  for (const auto& peer : recipients) {
    spdlog::trace("[libp2p_gossipsub] Sending message to peer peer={}", peer);
    send_message(peer, Publish{*message});
  }
  wake_poller();
  spdlog::debug("[libp2p_gossipsub] Published message message={}", id.to_string());
  return id;
}

}  // namespace corvetail::p2p::gossipsub
