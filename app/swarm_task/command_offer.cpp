/*
 * Tries to put one command on the swarm task's queue without waiting, and drops it when refused.
 * The offer functions return nothing, so their callers cannot tell a dropped command from a queued
 * one.
 */
#include "app/swarm_task/command_offer.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::app::swarm_task {
namespace {

using Refusal = p2p::SendError<SwarmCommand>::Kind;

// Empty means the queue took the command; otherwise the result is the kind of refusal. An absent
// sender counts as Closed.
std::optional<Refusal> offer(const std::optional<SwarmCommandSender>& commands, SwarmCommand command) {
  if (!commands) return Refusal::Closed;
  auto queue = *commands;
  auto sent = queue.try_send(std::move(command));
  if (sent) return std::nullopt;
  return sent.error().kind;
}

}  // namespace

void offer_publication(const std::optional<SwarmCommandSender>& commands, std::string topic, Bytes data) {
  // The topic is copied into the command, not moved, because the log line still needs it after a
  // refusal.
  if (!offer(commands, SwarmCommand{command::Publish{topic, std::move(data)}})) return;
  spdlog::warn("[NET] Publish dropped (channel full): {}", topic);
}

void offer_hand_on(const std::optional<SwarmCommandSender>& commands, std::string topic, Bytes data) {
  const auto refused = offer(commands, SwarmCommand{command::HandOn{topic, std::move(data)}});
  // An empty result never equals Full, so both an accepted command and a Closed refusal pass
  // silently.
  if (refused == Refusal::Full) spdlog::warn("[NET] Hand-on dropped (channel full): {}", topic);
}

void offer_unsubscribe(const std::optional<SwarmCommandSender>& commands, std::string topic) {
  const auto refused = offer(commands, SwarmCommand{command::Unsubscribe{topic}});
  if (refused == Refusal::Full) spdlog::warn("[NET] Unsubscribe dropped (channel full): {}", topic);
}

void offer_live_topic_forget(const std::optional<SwarmCommandSender>& commands, std::string topic) {
  const auto refused = offer(commands, SwarmCommand{command::ForgetLiveTopic{topic}});
  if (refused == Refusal::Full) {
    spdlog::warn("[LIVE] sin sitio en la cola de comandos: lo que espera en {} no se descarta ahora", topic);
  }
}

}  // namespace corvetail::app::swarm_task
