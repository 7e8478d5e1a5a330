#include "app/swarm_task/serving/held_serving.hpp"

#include <spdlog/spdlog.h>

#include "app/swarm_task/members/member_history.hpp"
#include "core/store/held_messages.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {

HeldAskerTest held_asker_test(const SwarmTaskContext& context, const p2p::PeerId& own_peer,
                              std::function<p2p::Instant()> now) {
  return [own_peer, own_device = context.is_sibling_device, people = context.group_people,
          partner = partner_or_its_device(context.group_people,
                                          account_of_device(context.device_registry, context.now_seconds)),
          now = std::move(now)](const p2p::PeerId& peer, const std::string& group_id, ByteView proof) {
    if (peer != own_peer && own_device(peer)) return true;
    const auto at = now();
    if (!people || proof.empty() || !people->proves(group_id, peer, proof, at)) return false;
    // The key alone tells which sends of a chat the other person holds to whoever else holds it.
    return people->is_group(group_id, at) || partner(group_id, peer, at);
  };
}

bool HeldServing::take_place(const p2p::PeerId& peer) {
  std::lock_guard lock(busy_->mutex);
  auto& mine = busy_->peers[peer];
  if (mine >= kPerPeer || busy_->total >= kInFlight) {
    if (mine == 0) busy_->peers.erase(peer);
    return false;
  }
  ++mine;
  ++busy_->total;
  return true;
}

void HeldServing::serve(const p2p::PeerId& peer, core::HeldRequest request, Channel channel) {
  const std::size_t asked = request.ids.size();
  if (!parts_.store || !parts_.may_ask(peer, request.group_id, request.member_proof)) {
    (void)channel.send(core::HeldResponse{std::vector<bool>(asked, false), {}});
    return;
  }
  // An ask about nothing wants the proof alone.
  if (asked == 0) {
    (void)channel.send(core::HeldResponse{{}, parts_.own_proof(request.group_id)});
    return;
  }
  if (!take_place(peer)) {
    spdlog::debug("[LIVE] {} pregunta demasiado a la vez: su pregunta se queda sin respuesta",
                  last_chars(peer.to_base58()));
    return;
  }
  auto held = std::make_shared<Channel>(std::move(channel));
  auto proof = parts_.own_proof(request.group_id);
  parts_.spawn([store = parts_.store, busy = busy_, peer, request = std::move(request), proof = std::move(proof),
                held] {
    auto found = core::held_message_ids(*store, request.group_id, request.ids);
    if (!found) {
      // Said as "none held", the asker would send everything again: no answer, and it asks later.
      spdlog::warn("[LIVE] no se pudo leer qué envíos de {} guarda este nodo: {}", first_chars(request.group_id),
                   found.error().message);
    } else {
      (void)held->send(core::HeldResponse{std::move(*found), proof});
    }
    std::lock_guard lock(busy->mutex);
    --busy->total;
    if (auto mine = busy->peers.find(peer); mine != busy->peers.end() && --mine->second == 0) busy->peers.erase(mine);
  });
}

}  // namespace corvetail::app::swarm_task
