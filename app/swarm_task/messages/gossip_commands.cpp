#include "app/swarm_task/messages/gossip_commands.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::app::swarm_task {
namespace {

void publish(GossipPort& gossip, command::Publish& publication) {
  auto result = gossip.publish(publication.topic, std::move(publication.data));
  if (result) {
    spdlog::info("[NET] Published to {}: {}", publication.topic, result->to_string());
  } else {
    spdlog::warn("[NET] Publish failed for {}: {}", publication.topic, publish_error_name(result.error()));
  }
}

void publish_live(GossipPort& gossip, LiveOutbox& outbox, command::PublishLive& send) {
  const std::string short_id(truncate_utf8(send.send_id, 8));
  const auto outcome = outbox.publish(gossip, send.topic, send.audience, std::move(send.send_id), std::move(send.data),
                                      core::store_now_seconds());
  const std::string& topic = send.topic;
  switch (outcome) {
    case LiveOutcome::Published:
      spdlog::info("[NET] Published to {}: envío {}", topic, short_id);
      break;
    case LiveOutcome::Waiting:
      spdlog::warn("[NET] Publish failed for {}: InsufficientPeers; el envío {} espera a que aparezca alguien del {}",
                   topic, short_id, send.audience == LiveAudience::PrivateChat ? "chat" : "grupo");
      break;
    case LiveOutcome::Failed:
      spdlog::warn("[NET] Publish failed for {}: el envío {} no saldrá en vivo", topic, short_id);
      break;
  }
}

// Each peer of the topic gets its own copy, so that one gossip keeps out of its mesh for now is
// reached all the same; a peer that took the data already drops it as a repeat.
void hand_on(GossipPort& gossip, const command::HandOn& handing) {
  std::size_t reached = 0;
  for (const auto& peer : gossip.topic_peers(handing.topic)) {
    if (gossip.publish_again_to(handing.topic, handing.data, peer)) ++reached;
  }
  spdlog::info("[NET] Handed on to {} peer(s) of {}", reached, handing.topic);
}

// The subscription's answer goes first; the flush follows whatever it was, so sends that
// waited for this topic leave as soon as the node listens there.
void subscribe(GossipPort& gossip, LiveOutbox& outbox, command::Subscribe& subscription) {
  (void)gossip.subscribe(subscription.topic);
  if (subscription.reply) subscription.reply->send(Result<void>{});
  flush_live_outbox(gossip, outbox, subscription.topic);
}

// A blocked chat's sends that still wait must never reach the person blocked, nor a group's
// anyone once it was left or deleted.
void forget_live_topic(LiveOutbox& outbox, const command::ForgetLiveTopic& forgetting) {
  const std::size_t dropped = outbox.forget_topic(forgetting.topic);
  if (dropped == 0) return;
  spdlog::info("[LIVE] {} envío(s) sin salir descartados de {}: el chat se bloqueó o el grupo ya no está", dropped,
               forgetting.topic);
}

}  // namespace

void flush_live_outbox(GossipPort& gossip, LiveOutbox& outbox, const std::optional<std::string>& topic) {
  outbox.settle();
  if (outbox.waiting(topic) == 0) return;
  const FlushCounts counts = outbox.flush(gossip, topic);
  if (counts.sent == 0 && counts.discarded == 0) return;
  spdlog::info("[LIVE] {} envío(s) salieron en vivo al aparecer alguien que los escucha ({} siguen esperando, {} "
               "descartados)",
               counts.sent, counts.waiting, counts.discarded);
}

void serve_live_members(GossipPort& gossip, LiveOutbox& outbox) {
  if (const std::size_t again = outbox.resend_to_members(gossip); again > 0) {
    spdlog::info("[LIVE] {} envío(s) salieron otra vez a quien se supo miembro de su grupo", again);
  }
  flush_live_outbox(gossip, outbox, std::nullopt);
}

bool handle_gossip_command(SwarmCommand& command, GossipPort& gossip, LiveOutbox& outbox) {
  auto& value = command.value;
  if (std::holds_alternative<command::KeepAlive>(value)) return true;
  if (auto* publication = std::get_if<command::Publish>(&value)) {
    publish(gossip, *publication);
  } else if (auto* send = std::get_if<command::PublishLive>(&value)) {
    publish_live(gossip, outbox, *send);
  } else if (std::holds_alternative<command::FlushLiveOutbox>(value)) {
    flush_live_outbox(gossip, outbox, std::nullopt);
  } else if (auto* forgetting = std::get_if<command::ForgetLiveTopic>(&value)) {
    forget_live_topic(outbox, *forgetting);
  } else if (auto* subscription = std::get_if<command::Subscribe>(&value)) {
    subscribe(gossip, outbox, *subscription);
  } else if (const auto* handing = std::get_if<command::HandOn>(&value)) {
    hand_on(gossip, *handing);
  } else if (auto* leaving = std::get_if<command::Unsubscribe>(&value)) {
    gossip.unsubscribe(leaving->topic);
  } else {
    return false;
  }
  return true;
}

}  // namespace corvetail::app::swarm_task
