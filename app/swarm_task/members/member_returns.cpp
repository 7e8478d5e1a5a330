/*
 * Decides from tables in memory whether a peer is due an ask, and leaves the sending to the
 * caller. A yes is recorded as it is given, so a caller that ignores it uses up the peer's turn.
 * The tables serve one group at a time and are emptied when a call that passes its checks names
 * another.
 */
#include "app/swarm_task/members/member_returns.hpp"

#include <algorithm>

namespace corvetail::app::swarm_task {

void MemberReturns::follow(const std::string& open_group) {
  if (open_group == group_) return;
  group_ = open_group;
  on_topic_.clear();
  asked_.clear();
  proof_asked_.clear();
}

// `try_emplace` keeps an existing time, so refused calls do not stretch the window: asked at 0 s,
// refused at 4 s, asked again at 5 s.
bool MemberReturns::ask(const p2p::PeerId& peer, p2p::Instant now) {
  std::erase_if(asked_, [now](const auto& entry) { return now - entry.second >= kOneReturn; });
  return asked_.try_emplace(peer, now).second;
}

bool MemberReturns::connected(const std::string& open_group, const p2p::PeerId& peer, bool member, p2p::Instant now) {
  if (!member) return false;
  follow(open_group);
  return ask(peer, now);
}

bool MemberReturns::subscribed(const std::string& group_id, const std::string& open_group, const p2p::PeerId& peer,
                               bool member, p2p::Instant now) {
  if (group_id != open_group || !member) return false;
  follow(open_group);
  // The peer stays marked even if `ask` then refuses, so a repeated subscription is no return
  // later either.
  if (!on_topic_.insert(peer).second) return false;
  return ask(peer, now);
}

bool MemberReturns::to_prove(const std::string& group_id, const std::string& open_group, const p2p::PeerId& peer,
                             p2p::Instant now) {
  if (group_id != open_group) return false;
  follow(open_group);
  std::erase_if(proof_asked_, [now](const auto& entry) { return now - entry.second >= kProofGap; });
  if (proof_asked_.contains(peer)) return false;
  // A peer still in the table was turned away above, so only a new one pushes out the oldest.
  if (proof_asked_.size() >= kStrangersKept) {
    proof_asked_.erase(std::min_element(proof_asked_.begin(), proof_asked_.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  proof_asked_.emplace(peer, now);
  return true;
}

bool MemberReturns::proven(const std::string& group_id, const std::string& open_group, const p2p::PeerId& peer,
                           p2p::Instant now) {
  if (group_id != open_group) return false;
  follow(open_group);
  return ask(peer, now);
}

void MemberReturns::unsubscribed(const std::string& group_id, const p2p::PeerId& peer) {
  // `group_` can lag behind the open group until the next `follow`.
  if (group_id == group_) on_topic_.erase(peer);
}

// `asked_` is kept, so a quick reconnect within `kOneReturn` brings no second ask.
void MemberReturns::gone(const p2p::PeerId& peer) { on_topic_.erase(peer); }

}  // namespace corvetail::app::swarm_task
