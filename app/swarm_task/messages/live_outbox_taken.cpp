/*
 * Holds a copy of each send gossip took, in `sends_` by id, with a per-topic `order` by sequence
 * number that every walk over a topic follows. `take` adds a send, and each way out (confirmed,
 * settled, forgotten or given up) ends in `drop`, which keeps the topic, its order and the byte
 * count in step. `unanswered` picks what to ask about; the answers come back through `confirm` or
 * `lacking`, and `lacking` runs the rounds of resends. `resend` serves a returning peer under a
 * separate window per peer. The early exits and the settling queue need the `now` of successive
 * calls not to go backwards.
 */
#include "app/swarm_task/messages/live_outbox_taken.hpp"

#include <algorithm>

namespace corvetail::app::swarm_task {

void LiveTakenSends::take(Taking taking, const std::vector<p2p::PeerId>& on_topic, const Counts& counts,
                          p2p::Instant now) {
  // Comes before the topic lookup: dropping the topic's only send removes the topic, which would
  // leave a reference taken earlier dangling. The topic then counts as new below and `served` is
  // built afresh.
  if (auto earlier = sends_.find(taking.send_id); earlier != sends_.end()) drop(earlier);
  auto [found, first] = topics_.try_emplace(taking.topic);
  auto& topic = found->second;
  topic.audience = taking.audience;
  // The flood reached everyone on the topic now: who held every earlier copy and is still there
  // holds this one too; for a topic's first copy, that is everyone there who counts.
  if (first) {
    for (const auto& peer : on_topic) {
      if (counts(peer)) topic.served.insert(peer);
    }
  } else {
    const std::set<p2p::PeerId> there(on_topic.begin(), on_topic.end());
    // A peer that joined since the last copy is not added, since it missed the earlier ones;
    // `mark_served` can add it.
    std::erase_if(topic.served, [&](const p2p::PeerId& peer) { return !there.contains(peer); });
  }
  const std::uint64_t seq = next_seq_++;
  topic.order.emplace(seq, taking.send_id);
  Send send;
  send.topic = taking.topic;
  send.copy = std::move(taking.copy);
  send.seq = seq;
  send.taken_at = now;
  send.confirmable = taking.confirmable;
  if (taking.settles) {
    send.until = now + kLiveSettleTime;
    settling_.emplace_back(*send.until, taking.send_id);
  }
  // The size is read after the copy moved into `send` and before `send` itself is moved away;
  // `drop` subtracts the same amount.
  bytes_ += send.copy.size();
  sends_.emplace(std::move(taking.send_id), std::move(send));
}

void LiveTakenSends::drop(std::unordered_map<std::string, Send>::iterator send) {
  if (auto topic = topics_.find(send->second.topic); topic != topics_.end()) {
    topic->second.order.erase(send->second.seq);
    // The topic's `served` set and resend windows go with its last send, so code that may drop
    // must not use a topic reference afterwards. An entry in `settling_` stays behind, and
    // `settle` skips it.
    if (topic->second.order.empty()) topics_.erase(topic);
  }
  bytes_ -= send->second.copy.size();
  sends_.erase(send);
}

bool LiveTakenSends::forget(const std::string& send_id) {
  auto found = sends_.find(send_id);
  if (found == sends_.end()) return false;
  drop(found);
  return true;
}

std::vector<std::string> LiveTakenSends::forget_topic(const std::string& topic) {
  std::vector<std::string> gone;
  auto found = topics_.find(topic);
  if (found == topics_.end()) return gone;
  // Ids are collected first because `forget` erases from the very `order` being walked and finally
  // removes the topic.
  for (const auto& [seq, id] : found->second.order) gone.push_back(id);
  for (const auto& id : gone) forget(id);
  return gone;
}

std::vector<std::string> LiveTakenSends::forget_awaiting(const std::string& topic) {
  std::vector<std::string> gone;
  auto found = topics_.find(topic);
  if (found == topics_.end()) return gone;
  for (const auto& [seq, id] : found->second.order) {
    const auto& send = sends_.at(id);
    // Sends with a deadline stay, as do those no store answers for.
    if (send.confirmable && !send.until) gone.push_back(id);
  }
  for (const auto& id : gone) forget(id);
  return gone;
}

void LiveTakenSends::settle(p2p::Instant now, std::vector<std::string>& gone) {
  while (!settling_.empty() && settling_.front().first <= now) {
    auto [until, id] = std::move(settling_.front());
    settling_.pop_front();
    // An id taken again since keeps its row for that later taking.
    auto found = sends_.find(id);
    // The deadline tells one taking from another. An id taken at 0 s and again at 10 s has entries
    // for 30 s and 40 s; at 30 s the row says 40 s, so the first entry is skipped. A row without a
    // deadline does not match either.
    if (found == sends_.end() || found->second.until != until) continue;
    drop(found);
    gone.push_back(std::move(id));
  }
}

void LiveTakenSends::settle_topic(const std::string& topic, p2p::Instant now) {
  auto found = topics_.find(topic);
  if (found == topics_.end()) return;
  for (const auto& [seq, id] : found->second.order) {
    auto& send = sends_.at(id);
    if (send.until) continue;
    send.until = now + kLiveSettleTime;
    // Pushing at the back keeps the queue sorted because `take` adds the same constant to its own
    // `now`. The send stays confirmable, so it can still be asked about and confirmed until then.
    settling_.emplace_back(*send.until, id);
  }
}

LiveTakenSends::Due LiveTakenSends::due(const Send& send, p2p::Instant taken_by, p2p::Instant ready_by,
                                        p2p::Instant now) const {
  if (!send.confirmable || send.taken_at > taken_by) return Due::No;
  if (!send.round) return Due::First;
  const auto& round = *send.round;
  // A moment after its copies went again, to confirm them; then not before the next round.
  if (!round.looked && round.opened <= ready_by) return Due::Round;
  return now - round.opened >= kLiveSettleTime ? Due::Round : Due::No;
}

std::vector<std::string> LiveTakenSends::unanswered(const std::string& topic, p2p::Instant ready_by,
                                                    p2p::Instant now, std::size_t max,
                                                    std::optional<p2p::Instant> taken_by) const {
  std::vector<std::string> ids;
  auto found = topics_.find(topic);
  if (found == topics_.end()) return ids;
  // A `taken_by` earlier than `ready_by` has no effect: it can only widen what a first ask takes.
  const auto first_by = std::max(ready_by, taken_by.value_or(ready_by));
  std::vector<std::string> rounds;
  for (const auto& [seq, id] : found->second.order) {
    if (ids.size() == max) break;
    const auto& send = sends_.at(id);
    // Taken in order: the ones after this were taken later still.
    if (send.taken_at > first_by) break;
    const Due wanted = due(send, first_by, ready_by, now);
    if (wanted == Due::First) {
      ids.push_back(id);
    } else if (wanted == Due::Round && rounds.size() < max) {
      rounds.push_back(id);
    }
  }
  for (auto& id : rounds) {
    if (ids.size() == max) break;
    ids.push_back(std::move(id));
  }
  return ids;
}

std::vector<std::string> LiveTakenSends::topics_unanswered(p2p::Instant ready_by, p2p::Instant now) const {
  std::vector<std::string> topics;
  for (const auto& [name, topic] : topics_) {
    for (const auto& [seq, id] : topic.order) {
      const auto& send = sends_.at(id);
      // Sequence order is also time order, so the rest of the topic is too recent as well.
      if (send.taken_at > ready_by) break;
      if (due(send, ready_by, ready_by, now) == Due::No) continue;
      topics.push_back(name);
      break;
    }
  }
  return topics;
}

std::vector<std::string> LiveTakenSends::confirm(const std::string& topic, const std::vector<std::string>& send_ids) {
  std::vector<std::string> out;
  for (const auto& id : send_ids) {
    // An id named twice is gone by its second turn, so it is reported once.
    auto found = sends_.find(id);
    // An answer speaks for the topic it was asked about only.
    if (found == sends_.end() || found->second.topic != topic) continue;
    drop(found);
    out.push_back(id);
  }
  return out;
}

LiveTakenSends::Window& LiveTakenSends::window_of(Topic& topic, const p2p::PeerId& peer, p2p::Instant now) {
  auto found = topic.resent.find(peer);
  if (found == topic.resent.end()) {
    // A peer whose window gave way here starts again at `upto` 0 if it returns, and can be given
    // every copy anew.
    if (topic.resent.size() >= kLiveResentPeers) {
      topic.resent.erase(std::min_element(topic.resent.begin(), topic.resent.end(), [](const auto& a, const auto& b) {
        return a.second.since < b.second.since;
      }));
    }
    found = topic.resent.emplace(peer, Window{now, 0}).first;
  } else if (now - found->second.since >= kLiveSettleTime) {
    // Sequence numbers start at 1, so `upto` 0 lies before every copy.
    found->second = Window{now, 0};
  }
  return found->second;
}

LiveTakenSends::Resent LiveTakenSends::resend(GossipPort& gossip, const std::string& topic_name,
                                              const p2p::PeerId& peer, p2p::Instant now) {
  Resent resent;
  auto found = topics_.find(topic_name);
  if (found == topics_.end()) return resent;
  auto& topic = found->second;
  auto& window = window_of(topic, peer, now);
  // Resumes after the last copy that went in this window. With copies 4, 7 and 9 and a refusal at
  // 7, `upto` stays 4, and the next call within the window begins at 7.
  for (auto it = topic.order.upper_bound(window.upto); it != topic.order.end(); ++it) {
    // Gossip's duplicate cache still holds the id of the first copy: only publishing again passes.
    if (!gossip.publish_again_to(topic_name, sends_.at(it->second).copy, peer)) return resent;
    ++resent.sent;
    window.upto = it->first;
  }
  resent.whole = true;
  return resent;
}

LiveTakenSends::Lacked LiveTakenSends::lacking(GossipPort& gossip, const std::string& topic_name,
                                               const p2p::PeerId& peer, const std::vector<std::string>& send_ids,
                                               p2p::Instant now, p2p::Instant judged_by) {
  Lacked lacked;
  auto found = topics_.find(topic_name);
  if (found == topics_.end()) return lacked;
  // Copies that went to it again for coming back a moment ago may still be on their way.
  if (auto back = found->second.resent.find(peer); back != found->second.resent.end() && back->second.since > judged_by) {
    return lacked;
  }
  // In the order gossip took them, so that what goes again keeps the order it was written in.
  std::map<std::uint64_t, std::unordered_map<std::string, Send>::iterator> named;
  for (const auto& id : send_ids) {
    auto send = sends_.find(id);
    if (send == sends_.end() || send->second.topic != topic_name || !send->second.confirmable) continue;
    // A copy taken after `judged_by` may not have arrived when the peer answered, so its lack
    // proves nothing yet.
    if (send->second.taken_at > judged_by) continue;
    named.emplace(send->second.seq, send);
  }
  bool refused = false;
  for (auto& [seq, send] : named) {
    auto& taken = send->second;
    // A round belongs to the send and not to the peer: another member lacking it within the 30 s
    // gets its copy in the same round, and `rounds` does not grow.
    const bool open = taken.round && now - taken.round->opened < kLiveSettleTime;
    if (!open) {
      // One that settles at its time (a member without answers had it) settles rather than
      // being given up.
      if (taken.rounds >= kLiveLackingRounds && !taken.until) {
        lacked.given_up.push_back(send->first);
        drop(send);
        continue;
      }
      ++taken.rounds;
      taken.round = Round{now, {}, false};
    }
    auto& round = *taken.round;
    if (std::find(round.peers.begin(), round.peers.end(), peer) != round.peers.end()) {
      // It had this round's copy and still lacks it: the next round is its next chance.
      round.looked = true;
      continue;
    }
    // After one refusal gossip is not tried again for this answer, but the loop goes on: later
    // sends may still need `looked` set or have used up their rounds. A refused peer is not listed
    // in `round.peers`, so a further answer in the same round can still get it the copy.
    if (refused || !gossip.publish_again_to(topic_name, taken.copy, peer)) {
      refused = true;
      continue;
    }
    round.peers.push_back(peer);
    ++lacked.resent;
  }
  return lacked;
}

bool LiveTakenSends::served(const std::string& topic, const p2p::PeerId& peer) const {
  auto found = topics_.find(topic);
  return found != topics_.end() && found->second.served.contains(peer);
}

void LiveTakenSends::mark_served(const std::string& topic, const p2p::PeerId& peer) {
  // Without copies there is no topic to note it on; the next `take` then builds `served` from who
  // is there.
  if (auto found = topics_.find(topic); found != topics_.end()) found->second.served.insert(peer);
}

void LiveTakenSends::unsubscribed(const std::string& topic, const p2p::PeerId& peer) {
  // Needed because `take` checks only who is present at that moment: a peer that left and returned
  // between two takings would otherwise still count as served. Its resend window stays, so leaving
  // and returning does not earn it the copies twice.
  if (auto found = topics_.find(topic); found != topics_.end()) found->second.served.erase(peer);
}

std::vector<std::pair<std::string, LiveAudience>> LiveTakenSends::topics() const {
  std::vector<std::pair<std::string, LiveAudience>> out;
  for (const auto& [name, topic] : topics_) out.emplace_back(name, topic.audience);
  return out;
}

std::optional<LiveAudience> LiveTakenSends::audience_of(const std::string& topic) const {
  auto found = topics_.find(topic);
  if (found == topics_.end()) return std::nullopt;
  return found->second.audience;
}

bool LiveTakenSends::overdue(const std::string& topic, p2p::Instant taken_by) const {
  auto found = topics_.find(topic);
  if (found == topics_.end()) return false;
  for (const auto& [seq, id] : found->second.order) {
    const auto& send = sends_.at(id);
    if (send.taken_at > taken_by) return false;
    // The walk goes on past sends that settle or cannot be confirmed, since an older one of those
    // says nothing about the sends behind it.
    if (send.confirmable && !send.until) return true;
  }
  return false;
}

LiveTakenSends::Awaiting LiveTakenSends::awaiting(const std::string& topic) const {
  Awaiting awaiting;
  auto found = topics_.find(topic);
  if (found == topics_.end()) return awaiting;
  for (const auto& [seq, id] : found->second.order) {
    const auto& send = sends_.at(id);
    // The same test as in `forget_awaiting`, so the count covers exactly the sends that call would
    // take out.
    if (!send.confirmable || send.until) continue;
    ++awaiting.sends;
    awaiting.bytes += send.copy.size();
  }
  return awaiting;
}

}  // namespace corvetail::app::swarm_task
