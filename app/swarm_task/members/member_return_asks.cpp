/*
 * Turns connections, gossip subscriptions and checked proofs into history requests for the open
 * group. Each entry point reads the open group anew and asks nobody when there is none; `returns_`
 * then decides whether the peer is due and records the ask as it says yes. A member that is due is
 * forgiven and asked for history, while a non-member that subscribes may be asked for its proof,
 * which can bring it back through `proven`.
 */
#include "app/swarm_task/members/member_return_asks.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "app/swarm_task/members/member_history.hpp"
#include "app/swarm_task/members/withdrawal_asks.hpp"
#include "core/identity/topics.hpp"

namespace corvetail::app::swarm_task {

// An empty `open_group` reads as no group open. `forgive` is called unchecked, so an empty one
// throws std::bad_function_call at the first ask.
MemberReturnAsks::MemberReturnAsks(std::shared_ptr<const SwarmTaskContext> context,
                                   std::function<std::optional<std::string>()> open_group, Forgive forgive)
    : context_(std::move(context)), open_group_(std::move(open_group)), forgive_(std::move(forgive)) {}

void MemberReturnAsks::connected(const p2p::PeerId& peer, p2p::Instant now) {
  const auto group = open_group_ ? open_group_() : std::nullopt;
  if (!group) return;
  if (returns_.connected(*group, peer, member_or_own_device(*context_, *group, peer), now)) {
    ask(*group, peer, "vuelve: una conexión nueva");
  }
}

void MemberReturnAsks::heard(const p2p::gossipsub::Event& event, p2p::Instant now) {
  const auto group = open_group_ ? open_group_() : std::nullopt;
  if (!group) return;
  if (const auto* left = std::get_if<p2p::gossipsub::event::Unsubscribed>(&event)) {
    // Not compared with the open group here: `returns_` drops the peer only if this is the group
    // it follows.
    if (auto topic_group = core::group_id_from_topic(left->topic.hash)) {
      returns_.unsubscribed(*topic_group, left->peer_id);
    }
    return;
  }
  const auto* joined = std::get_if<p2p::gossipsub::event::Subscribed>(&event);
  if (!joined) return;
  const auto topic_group = core::group_id_from_topic(joined->topic.hash);
  if (!topic_group || *topic_group != *group) return;
  const bool member = member_or_own_device(*context_, *group, joined->peer_id);
  if (returns_.subscribed(*topic_group, *group, joined->peer_id, member, now)) {
    ask(*group, joined->peer_id, "vuelve: su suscripción al tema");
  }
  // `member` was read once above, so one subscription leads to a history ask or a proof ask, not
  // both; a member refused because it was just asked gets neither.
  if (!member && returns_.to_prove(*topic_group, *group, joined->peer_id, now)) {
    ask_for_proof(*group, joined->peer_id, now);
  }
}

bool MemberReturnAsks::proven(const std::string& group_id, const p2p::PeerId& peer, p2p::Instant now) {
  const auto group = open_group_ ? open_group_() : std::nullopt;
  // Also false for a group other than the open one, and for a peer already asked within
  // `kOneReturn`.
  if (!group || !returns_.proven(group_id, *group, peer, now)) return false;
  ask(group_id, peer, "se mostró miembro: probó la llave");
  return true;
}

// A group without a key has no proof to show: knowing its id is all its members share.
void MemberReturnAsks::ask_for_proof(const std::string& group_id, const p2p::PeerId& peer, p2p::Instant now) {
  if (!context_->group_people || context_->group_people->own_proof(group_id, now).empty()) return;
  spdlog::debug("[SYNC] {} entra en el tema del grupo abierto {} sin contar como miembro: se le pide su prueba",
                peer_id_short(peer), truncate_utf8(group_id, 8));
  (void)ask_withdrawals_of(*context_, group_id, peer, context_->now_seconds());
}

void MemberReturnAsks::ask(const std::string& group_id, const p2p::PeerId& peer, std::string_view how) {
  forgive_(group_id, peer);
  ask_member_history(*context_, group_id, peer, how);
}

}  // namespace corvetail::app::swarm_task
