/*
 * Chooses which connected members can be asked for a group's history, and queues a history request
 * to one that has just joined. The first function only returns peers; the second works out the
 * starting timestamp from the store and the recheck watermark, then puts a command on the
 * context's queue.
 */
#include "app/swarm_task/history/member_history.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "core/identity/topics.hpp"
#include "core/store/messages_read.hpp"

namespace corvetail::app::swarm_task {

std::vector<p2p::PeerId> members_to_ask(GossipPort& gossip, const std::string& group_id, const p2p::PeerId& self,
                                        const std::function<bool(const p2p::PeerId&)>& connected,
                                        const std::function<bool(const p2p::PeerId&)>& skip) {
  auto members = gossip.topic_peers(core::group_topic(group_id));
  std::erase_if(members, [&](const p2p::PeerId& peer) { return peer == self || !connected(peer) || skip(peer); });
  return members;
}

void ask_arriving_member(const SwarmTaskContext& context, const std::string& group_id, const p2p::PeerId& member) {
  if (!context.store || !context.commands) return;
  auto latest = core::get_latest_message_timestamp(*context.store, group_id);
  // With 500 as the newest stored and a watermark of 450 the request starts after 450; with
  // nothing stored it starts at 0, and the watermark cannot raise that.
  std::int64_t after = latest ? std::max<std::int64_t>(*latest, 0) : 0;
  if (auto watermark = context.live_recheck->watermark_for(group_id)) after = std::min(after, *watermark);
  // Clamped again because a negative watermark would turn into a huge number in the unsigned cast
  // below.
  after = std::max<std::int64_t>(after, 0);
  spdlog::info("[SYNC] {} entra en el grupo abierto {}: se le pide el historial after_ts={}", peer_id_short(member),
               truncate_utf8(group_id, 8), after);
  command::RequestHistory asked{command::HistoryToSaver{}, group_id, member, static_cast<std::uint64_t>(after)};
  auto commands = *context.commands;
  if (!commands.try_send(SwarmCommand{std::move(asked)})) {
    spdlog::warn("[SYNC] cola de comandos llena: sin petición de historial a {}", member.to_base58());
  }
}

}  // namespace corvetail::app::swarm_task
