/*
 * Gossip messages enter through handle_gossip_message, which works out the group from the topic
 * and whether the publisher is one of the account's own devices, then opens the envelope. route
 * picks one handler by envelope type and passes the payload on undecoded, so each handler reads
 * its own format. A delivery that is no envelope, or whose type is not known, ends with a log line
 * at most.
 */
#include "app/swarm_task/messages/gossip_intake.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/swarm_task/messages/chat_message_intake.hpp"
#include "app/swarm_task/messages/group_card_intake.hpp"
#include "app/swarm_task/messages/group_deletion_intake.hpp"
#include "app/swarm_task/messages/key_event_intake.hpp"
#include "app/swarm_task/messages/member_leave_intake.hpp"
#include "app/swarm_task/signals/message_deletion_intake.hpp"
#include "app/swarm_task/signals/moderation_intake.hpp"
#include "core/identity/topics.hpp"
#include "core/records/gossip_envelope.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget received_log{"[GOSSIP]", "received message"};
p2p::LogBudget undecodable_log{"[GOSSIP]", "undecodable envelope"};

// Judges by the message's source, the publisher, and not by the peer that relayed it. Without a
// source the answer is false, so such a message counts as somebody else's.
bool from_own_device(const SwarmTaskContext& context, const std::optional<p2p::PeerId>& source) {
  if (!source) return false;
  return std::ranges::equal(source->to_bytes(), context.own_peer_id) || context.is_sibling_device(*source);
}

// What a handler learns of the author differs by type: deletions and key events get the sender the
// envelope names, member_left the gossip source, and a chat message only whether it came from an
// own device. The group is passed on as it is, nullopt included, so the handlers must deal with a
// topic that is no group's.
void route(SwarmTaskContext& context, const core::GossipEnvelope& envelope, const std::optional<std::string>& group,
           const std::optional<p2p::PeerId>& source, const p2p::PeerId& relay, bool own_device) {
  namespace type = core::envelope_type;
  switch (envelope.envelope_type) {
    case type::chat_message: return handle_chat_message(context, envelope.payload, group, own_device);
    case type::delete_media:
      return handle_delete_media_signal(context, envelope.payload, envelope.sender_peer_id, group, relay);
    case type::unsealed_group_card: spdlog::debug("[GRUPO] ficha de grupo sin sellar ignorada"); return;
    case type::empty: return;
    case type::delete_group:
      return handle_delete_group_signal(context, envelope.payload, envelope.sender_peer_id, group);
    case type::key_event: return handle_key_event(context, envelope.payload, envelope.sender_peer_id, group);
    case type::sealed_group_card: return handle_sealed_group_card(context, envelope.payload, group);
    case type::content_report: return handle_content_report(context, envelope.payload, group);
    case type::content_like: return handle_content_like(context, envelope.payload, group);
    case type::content_tombstone: return handle_content_tombstone(context, envelope.payload, group);
    case type::member_left: return handle_member_left(context, source, group, envelope, own_device);
    // The only handler called without the group; it gets the statistics state, the current time
    // and the event sink instead of the whole context.
    case type::network_stats:
      return handle_network_stats(*context.network_stats, envelope.payload, p2p::Clock::now(), *context.events);
    // Unknown types are dropped, so a peer that sends kinds this node does not know disturbs
    // nothing.
    default: spdlog::debug("Unhandled envelope type: {}", envelope.envelope_type); return;
  }
}

}  // namespace

void handle_gossip_message(SwarmTaskContext& context, const p2p::gossipsub::event::Message& delivery) {
  const std::string& topic = delivery.message.topic.hash;
  // Comes before decoding, so the peer that passed the message on is reported even when the
  // envelope cannot be read.
  context.gossip_delivered(delivery.propagation_source);
  if (received_log.allow()) spdlog::info("Gossipsub message received in topic: {}", topic);
  const auto group = core::group_id_from_topic(topic);
  const bool own_device = from_own_device(context, delivery.message.source);
  auto envelope = core::decode_gossip_envelope(delivery.message.data);
  if (!envelope) {
    if (undecodable_log.allow()) spdlog::error("Failed to decode GossipEnvelope: {}", envelope.error().text());
    return;
  }
  // Draws on the same budget as the topic line above, so one message can ask it twice.
  if (received_log.allow()) spdlog::info("Envelope decoded, type: {}", envelope->envelope_type);
  route(context, *envelope, group, delivery.message.source, delivery.propagation_source, own_device);
}

}  // namespace corvetail::app::swarm_task
