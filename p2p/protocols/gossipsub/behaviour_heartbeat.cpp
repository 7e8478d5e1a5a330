// The heartbeat: keeps every mesh within its bounds, tops up fanouts, gossips
// recent ids to peers outside the mesh, sends the control items it and the
// IHAVE handling pooled, and moves the message cache on by one window.
#include <algorithm>
#include <cmath>
#include <limits>

#include <spdlog/spdlog.h>

#include "p2p/identity/peer_id_format.hpp"
#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "p2p/protocols/gossipsub/random.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

std::string peer_set_text(const std::set<PeerId>& peers) {
  std::string text = "{";
  // A size above 1 means that something follows the opening brace, so the first peer gets no comma
  // and an empty set prints as {}.
  for (const auto& peer : peers) {
    if (text.size() > 1) text += ", ";
    text += peer.to_base58();
  }
  return text + "}";
}

/// A share of peers as a count: negative or not a number gives 0, too large the largest count.
std::size_t share_to_count(double share) {
  // Written as a negation because comparisons with NaN are false: a plain share < 0 would let NaN
  // through to the cast.
  if (!(share >= 0)) return 0;
  // Converting a double that does not fit the integer type is undefined behaviour, so large values
  // are caught before the cast. The cast itself drops the fraction: 2.9 gives 2.
  if (share >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(share);
}

// An interval of 0 switches the task off, and testing it first also avoids a division by zero.
// With an interval of 60, ticks 60 and 120 are due and 61 is not.
bool due(std::uint64_t ticks, std::uint64_t every) { return every != 0 && ticks % every == 0; }

}  // namespace

// A peer without an entry counts as neutral. With scoring off the map stays empty, so all peers
// score 0 and none is pruned for a negative score.
double Behaviour::MeshChanges::score(const PeerId& peer) const {
  auto it = scores.find(peer);
  return it == scores.end() ? 0.0 : it->second;
}

// The order of the steps matters. Mesh upkeep edits the peer sets and notes the changes in a
// MeshChanges, from which send_graft_prune later builds the messages. Gossip is pooled before
// send_pooled_control, so it leaves in the same heartbeat, and the cache shifts last, after
// gossip_topic has read its ids.
void Behaviour::gossipsub_heartbeat() {
  spdlog::debug("[libp2p_gossipsub] Starting heartbeat");
  ++heartbeat_ticks_;
  MeshChanges changes;
  backoffs_.heartbeat();
  // These two counters back the limits in handle_ihave, so clearing them gives peers a fresh
  // allowance until the next heartbeat.
  sent_iwant_count_.clear();
  received_ihave_count_.clear();
  const Instant now = now_();
  // unsubscribe stamps these entries. With a back-off of 10 seconds, a topic left at second 100 is
  // dropped by the first heartbeat at or after second 110.
  std::erase_if(left_topics_, [&](const auto& left) { return left.second + config_.unsubscribe_backoff() <= now; });
  if (peer_score_) {
    // Broken promises turn into penalties before the scores are read below, so they already count
    // in this heartbeat's mesh decisions.
    for (const auto& [peer, count] : peer_score_->promises.take_broken_promises()) {
      peer_score_->score.add_penalty(peer, count);
    }
  }
  dial_explicit_peers();
  if (peer_score_) {
    changes.scores.reserve(connected_peers_.size());
    // One snapshot serves the mesh and fanout steps, so a peer is judged by the same score
    // throughout them.
    for (const auto& [peer, connections] : connected_peers_) changes.scores[peer] = peer_score_->score.score(peer);
  }
  for (auto& [topic, peers] : mesh_) maintain_mesh(topic, peers, changes);
  expire_fanout_topics();
  refill_fanout(changes);
  emit_ihave_gossip();
  send_graft_prune(changes);
  send_pooled_control();
  mcache_.shift();
  spdlog::debug("[libp2p_gossipsub] Completed Heartbeat");
}

void Behaviour::dial_explicit_peers() {
  if (!due(heartbeat_ticks_, config_.explicit_peer_check_ticks())) return;
  for (const auto& peer : explicit_peers_) {
    // A peer has an entry here from its first connection until it is forgotten, so this skips
    // explicit peers that are already connected.
    if (peer_topics_.contains(peer)) continue;
    spdlog::debug("[libp2p_gossipsub] Connecting to explicit peer peer={}", peer);
    auto opts = dial_opts::DialOpts::peer(peer, {});
    // The condition keeps the request from starting a second dial while one to the same peer is
    // under way.
    opts.condition = PeerCondition::DisconnectedAndNotDialing;
    events_.emplace_back(ToSwarmCommand::Dial{std::move(opts)});
  }
}

// Explicit peers are kept out of the mesh here, and a peer in back-off must wait until the
// back-off and its slack have passed.
bool Behaviour::graftable(const TopicHash& topic, const PeerId& peer, const std::set<PeerId>& mesh,
                          const MeshChanges& changes) const {
  return !mesh.contains(peer) && !explicit_peers_.contains(peer) && !backoffs_.is_backoff_with_slack(topic, peer) &&
         changes.score(peer) >= 0;
}

// Negative peers go first, so that graft_when_low sees the reduced size and can replace them in
// the same heartbeat. They cannot come straight back, since graftable asks for a score of at least
// 0.
void Behaviour::maintain_mesh(const TopicHash& topic, std::set<PeerId>& peers, MeshChanges& changes) {
  std::vector<PeerId> negative;
  for (const auto& peer : peers) {
    const double score = changes.score(peer);
    if (!(score < 0)) continue;
    spdlog::debug("[libp2p_gossipsub] HEARTBEAT: Prune peer with negative score peer={} score={} topic={}",
                  peer, score, topic.hash);
    changes.to_prune[peer].push_back(topic);
    // The PRUNE for this peer will offer it no other peers, in whichever topic it is pruned during
    // this heartbeat.
    changes.no_px.insert(peer);
    negative.push_back(peer);
  }
  // Erased in a second pass, because erasing inside the loop above would invalidate the iterator
  // it stands on.
  for (const auto& peer : negative) peers.erase(peer);
  graft_when_low(topic, peers, changes);
  prune_when_high(topic, peers, changes);
  keep_outbound_quota(topic, peers, changes);
  graft_opportunistically(topic, peers, changes);
}

void Behaviour::graft_when_low(const TopicHash& topic, std::set<PeerId>& peers, MeshChanges& changes) {
  if (peers.size() >= config_.mesh_n_low()) return;
  spdlog::debug("[libp2p_gossipsub] HEARTBEAT: Mesh low. Topic contains: {} needs: {} topic={}", peers.size(),
                config_.mesh_n_low(), topic.hash);
  // Fills up to mesh_n(), not just to the lower bound: with a low mark of 5, a target of 6 and 3
  // members, it asks for 3 peers. The unsigned subtraction relies on mesh_n() being no smaller
  // than mesh_n_low(). Fewer peers may come back if not enough qualify.
  const auto chosen = get_random_peers(topic, config_.mesh_n() - peers.size(), [&](const PeerId& peer) {
    return graftable(topic, peer, peers, changes);
  });
  for (const auto& peer : chosen) changes.to_graft[peer].push_back(topic);
  spdlog::debug("[libp2p_gossipsub] Updating mesh, new mesh: {}", peer_set_text(chosen));
  // The set changes at once, so the later steps of maintain_mesh count these peers; their GRAFTs
  // wait for send_graft_prune.
  peers.insert(chosen.begin(), chosen.end());
}

void Behaviour::prune_when_high(const TopicHash& topic, std::set<PeerId>& peers, MeshChanges& changes) {
  if (peers.size() <= config_.mesh_n_high()) return;
  spdlog::debug("[libp2p_gossipsub] HEARTBEAT: Mesh high. Topic contains: {} needs: {} topic={}", peers.size(),
                config_.mesh_n_high(), topic.hash);
  // Trims down to the target rather than to the upper bound: with a high mark of 12, a target of 6
  // and 13 members, the excess is 7.
  const std::size_t excess = peers.size() - config_.mesh_n();
  std::vector<PeerId> order(peers.begin(), peers.end());
  // The stable sort keeps equal scores in their incoming order, so without this shuffle ties would
  // fall in peer id order.
  std::shuffle(order.begin(), order.end(), thread_random());
  std::stable_sort(order.begin(), order.end(),
                   [&](const PeerId& a, const PeerId& b) { return changes.score(a) < changes.score(b); });
  // The best-scored peers stay at the end, out of reach; the rest are taken in random order.
  if (config_.mesh_keep_best() < order.size()) {
    const auto reshuffled = static_cast<std::ptrdiff_t>(order.size() - config_.mesh_keep_best());
    std::shuffle(order.begin(), order.begin() + reshuffled, thread_random());
  }
  std::size_t outbound = static_cast<std::size_t>(
      std::count_if(order.begin(), order.end(), [&](const PeerId& peer) { return outbound_peers_.contains(peer); }));
  std::size_t removed = 0;
  for (const auto& peer : order) {
    if (removed == excess) break;
    if (outbound_peers_.contains(peer)) {
      // Outbound peers at the minimum are passed over, so fewer than excess may be removed. With 3
      // outbound peers and a minimum of 2, the first one met may go and the other two stay.
      if (outbound <= config_.mesh_outbound_min()) continue;
      --outbound;
    }
    peers.erase(peer);
    changes.to_prune[peer].push_back(topic);
    ++removed;
  }
}

// Applies only to a mesh that has reached the lower bound. It adds peers without removing others,
// so the mesh may grow past mesh_n(): with a minimum of 2 and one outbound member, one more
// outbound peer is sought.
void Behaviour::keep_outbound_quota(const TopicHash& topic, std::set<PeerId>& peers, MeshChanges& changes) {
  if (peers.size() < config_.mesh_n_low()) return;
  const auto outbound = static_cast<std::size_t>(
      std::count_if(peers.begin(), peers.end(), [&](const PeerId& peer) { return outbound_peers_.contains(peer); }));
  if (outbound >= config_.mesh_outbound_min()) return;
  const auto chosen = get_random_peers(topic, config_.mesh_outbound_min() - outbound, [&](const PeerId& peer) {
    return graftable(topic, peer, peers, changes) && outbound_peers_.contains(peer);
  });
  for (const auto& peer : chosen) changes.to_graft[peer].push_back(topic);
  spdlog::debug("[libp2p_gossipsub] Updating mesh, new mesh: {}", peer_set_text(chosen));
  peers.insert(chosen.begin(), chosen.end());
}

void Behaviour::graft_opportunistically(const TopicHash& topic, std::set<PeerId>& peers, MeshChanges& changes) {
  // Requiring two members also means that the median below has values to work on.
  if (!due(heartbeat_ticks_, config_.opportunistic_graft_ticks()) || peers.size() <= 1 || !peer_score_) return;
  std::vector<double> scores;
  for (const auto& peer : peers) scores.push_back(changes.score(peer));
  std::stable_sort(scores.begin(), scores.end());
  const std::size_t middle = scores.size() / 2;
  // For an even count the two middle scores are averaged: 1, 2, 4 and 7 give middle 2 and a median
  // of (2 + 4) * 0.5 = 3.
  const double median = scores.size() % 2 == 1 ? scores[middle] : (scores[middle - 1] + scores[middle]) * 0.5;
  if (!(median < peer_score_->thresholds.opportunistic_graft_threshold)) return;
  const auto chosen = get_random_peers(topic, config_.opportunistic_graft_count(), [&](const PeerId& peer) {
    // No separate test for a negative score is needed: members below 0 have already been removed,
    // so a candidate above the median is above 0 too.
    return !peers.contains(peer) && !explicit_peers_.contains(peer) && !backoffs_.is_backoff_with_slack(topic, peer) &&
           changes.score(peer) > median;
  });
  for (const auto& peer : chosen) changes.to_graft[peer].push_back(topic);
  spdlog::debug("[libp2p_gossipsub] Opportunistically graft in topic with peers {} topic={}", peer_set_text(chosen),
                topic.hash);
  peers.insert(chosen.begin(), chosen.end());
}

void Behaviour::expire_fanout_topics() {
  const Instant now = now_();
  for (auto it = fanout_last_published_.begin(); it != fanout_last_published_.end();) {
    // An age exactly equal to the lifetime still keeps the topic.
    if (now - it->second <= config_.fanout_lifetime()) {
      ++it;
      continue;
    }
    spdlog::debug("[libp2p_gossipsub] HEARTBEAT: Fanout topic removed due to timeout topic={}", it->first.hash);
    // The key is read through the iterator, so this erase must come before the one that destroys
    // the entry.
    fanout_.erase(it->first);
    it = fanout_last_published_.erase(it);
  }
}

void Behaviour::refill_fanout(const MeshChanges& changes) {
  // With scoring off both the threshold and the scores are 0, so the score tests below exclude
  // nobody.
  const double threshold = peer_score_ ? peer_score_->thresholds.publish_threshold : 0.0;
  for (auto& entry : fanout_) {
    // Named references, not a structured binding: the lambda below captures `peers`.
    const TopicHash& topic = entry.first;
    std::set<PeerId>& peers = entry.second;
    for (auto it = peers.begin(); it != peers.end();) {
      auto topics = peer_topics_.find(*it);
      const bool disconnected = topics == peer_topics_.end();
      // Testing disconnected first keeps the end iterator from being dereferenced. A peer stays
      // only while it is subscribed to the topic and its score reaches the publish threshold.
      const bool unfit = !disconnected && (!topics->second.contains(topic) || changes.score(*it) < threshold);
      if (unfit) spdlog::debug("[libp2p_gossipsub] HEARTBEAT: Peer removed from fanout for topic topic={}", topic.hash);
      it = disconnected || unfit ? peers.erase(it) : std::next(it);
    }
    if (peers.size() >= config_.mesh_n()) continue;
    spdlog::debug("[libp2p_gossipsub] HEARTBEAT: Fanout low. Contains: {} needs: {}", peers.size(), config_.mesh_n());
    const auto chosen = get_random_peers(topic, config_.mesh_n() - peers.size(), [&](const PeerId& peer) {
      return !peers.contains(peer) && !explicit_peers_.contains(peer) && changes.score(peer) >= threshold;
    });
    peers.insert(chosen.begin(), chosen.end());
  }
}

void Behaviour::emit_ihave_gossip() {
  for (const auto& [topic, peers] : mesh_) gossip_topic(topic, peers);
  for (const auto& [topic, peers] : fanout_) gossip_topic(topic, peers);
}

// The peers passed in are the topic's mesh or fanout members, and they are left out: the ids go to
// other peers of the topic.
void Behaviour::gossip_topic(const TopicHash& topic, const std::set<PeerId>& peers) {
  std::vector<MessageId> ids = mcache_.gossip_ids(topic);
  if (ids.empty()) return;
  const std::size_t cap = config_.max_ihave_ids();
  if (ids.size() > cap) {
    // Every peer gets its own random selection below.
    spdlog::debug("[libp2p_gossipsub] too many messages for gossip; will truncate IHAVE list ({} messages)",
                  ids.size());
  } else {
    std::shuffle(ids.begin(), ids.end(), thread_random());
  }
  const double gossip_threshold = peer_score_ ? peer_score_->thresholds.gossip_threshold : 0.0;
  // The larger of a fixed minimum and a share wins. With a minimum of 6 and a share of 0.25, 40
  // eligible peers give 10, while 12 give 3 and are raised to 6.
  const auto wanted = [&](std::size_t eligible) {
    return std::max<std::size_t>(config_.gossip_min_peers(),
                                 share_to_count(config_.gossip_share() * static_cast<double>(eligible)));
  };
  const auto chosen = random_topic_peers_scaled(topic, wanted, [&](const PeerId& peer) {
    return !peers.contains(peer) && !explicit_peers_.contains(peer) && !score_below(peer, gossip_threshold);
  });
  spdlog::debug("[libp2p_gossipsub] Gossiping IHAVE to {} peers", chosen.size());
  for (const auto& peer : chosen) {
    std::vector<MessageId> advertised;
    // With a cap of 5000, 7000 ids mean a separate draw of 5000 per peer, so together the peers
    // can cover more than one list would. At or below the cap, all chosen peers get the same
    // shuffled list.
    if (ids.size() > cap) {
      std::sample(ids.begin(), ids.end(), std::back_inserter(advertised), cap, thread_random());
    } else {
      advertised = ids;
    }
    control_pool_add(peer, IHave{topic, std::move(advertised)});
  }
}

// Calls build_prune once per pruned topic, which matters because that call also updates the score
// and the back-off.
void Behaviour::send_graft_prune(MeshChanges& changes) {
  const auto exchange_for = [&](const PeerId& peer) {
    return config_.offer_peer_exchange() && !changes.no_px.contains(peer);
  };
  for (const auto& [peer, topics] : changes.to_graft) {
    if (peer_score_) {
      for (const auto& topic : topics) peer_score_->score.join_mesh(peer, topic);
    }
    notify_joined_mesh(peer, topics);
    std::vector<ControlItem> items;
    for (const auto& topic : topics) items.emplace_back(Graft{topic});
    if (auto pruned = changes.to_prune.find(peer); pruned != changes.to_prune.end()) {
      for (const auto& topic : pruned->second) items.emplace_back(build_prune(topic, peer, exchange_for(peer), false));
      // Removed so that the second loop does not prune the peer again. A peer grafted in one topic
      // and pruned in another thus gets its GRAFTs first and then its PRUNEs.
      changes.to_prune.erase(pruned);
    }
    for (auto& item : items) send_message(peer, std::move(item));
  }
  for (const auto& [peer, topics] : changes.to_prune) {
    for (const auto& topic : topics) {
      send_message(peer, ControlItem{build_prune(topic, peer, exchange_for(peer), false)});
      notify_left_mesh(peer, topic);
    }
  }
}

void Behaviour::send_pooled_control() {
  auto pool = std::move(control_pool_);
  // A moved-from container is valid but its contents are unspecified, so it is emptied explicitly
  // before new items are pooled.
  control_pool_.clear();
  for (auto& [peer, items] : pool) {
    for (auto& item : items) send_message(peer, std::move(item));
  }
  // From here on handle_ihave may ask for these ids again, from the same peer or another, if the
  // messages have not arrived.
  pending_iwant_ids_.clear();
}

}  // namespace corvetail::p2p::gossipsub
