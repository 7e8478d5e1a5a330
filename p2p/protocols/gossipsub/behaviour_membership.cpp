// Joining and leaving topics: the announcements, the mesh built from the
// fanout and random peers, and the PRUNE with its back-off.
#include <algorithm>
#include <chrono>

#include <spdlog/spdlog.h>

#include "p2p/identity/peer_id_format.hpp"
#include "p2p/protocols/gossipsub/behaviour.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

// Upper limit for the back-off a peer can impose on us through its PRUNE, applied in
// remove_from_mesh.
constexpr std::uint64_t max_received_backoff_seconds = 3600;

// Drops fractions of a second, so 1500 ms becomes 1. The duration must not be negative, or the
// unsigned result would be huge.
std::uint64_t whole_seconds(Duration duration) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

}  // namespace

// Reads the current score, not the heartbeat's snapshot. Without scoring no peer is below any
// threshold.
bool Behaviour::score_below(const PeerId& peer, double threshold) const {
  return peer_score_ && peer_score_->score.score(peer) < threshold;
}

void Behaviour::announce_to_all_peers(const TopicHash& topic, bool subscribe) {
  // The ids are copied first, so the sends do not run while peer_topics_ is being iterated.
  std::vector<PeerId> peers;
  peers.reserve(peer_topics_.size());
  for (const auto& [peer, topics] : peer_topics_) peers.push_back(peer);
  for (const auto& peer : peers) {
    if (subscribe) {
      spdlog::debug("[libp2p_gossipsub] Sending SUBSCRIBE to peer peer={}", peer);
      send_message(peer, Subscribe{topic});
    } else {
      spdlog::debug("[libp2p_gossipsub] Sending UNSUBSCRIBE to peer peer={}", peer);
      send_message(peer, Unsubscribe{topic});
    }
  }
}

// A key in mesh_ is what makes us subscribed, so a repeated call returns false and sends nothing.
// SUBSCRIBE goes out before join, whose GRAFTs are pooled until a heartbeat: a GRAFT for a topic
// the peer does not know we take could be turned down.
bool Behaviour::subscribe(const TopicHash& topic) {
  spdlog::debug("[libp2p_gossipsub] Subscribing to topic topic={}", topic.hash);
  if (mesh_.contains(topic)) {
    spdlog::debug("[libp2p_gossipsub] Topic is already in the mesh topic={}", topic.hash);
    return false;
  }
  announce_to_all_peers(topic, true);
  join(topic);
  wake_poller();
  spdlog::debug("[libp2p_gossipsub] Subscribed to topic topic={}", topic.hash);
  return true;
}

bool Behaviour::unsubscribe(const TopicHash& topic) {
  spdlog::debug("[libp2p_gossipsub] Unsubscribing from topic topic={}", topic.hash);
  if (!mesh_.contains(topic)) {
    spdlog::debug("[libp2p_gossipsub] Already unsubscribed from topic topic={}", topic.hash);
    return false;
  }
  announce_to_all_peers(topic, false);
  // Leaving the topic again renews the time; the heartbeat drops the entry once the unsubscribe
  // back-off has passed.
  left_topics_.insert_or_assign(topic, now_());
  leave(topic);
  wake_poller();
  spdlog::debug("[libp2p_gossipsub] Unsubscribed from topic topic={}", topic.hash);
  return true;
}

void Behaviour::join(const TopicHash& topic) {
  spdlog::debug("[libp2p_gossipsub] Running JOIN for topic topic={}", topic.hash);
  if (mesh_.contains(topic)) {
    spdlog::debug("[libp2p_gossipsub] JOIN: The topic is already in the mesh, ignoring JOIN topic={}", topic.hash);
    return;
  }
  // Shared by both sources of members, so a fanout peer gets no easier entry to the mesh than a
  // random one.
  auto excluded = [&](const PeerId& peer) {
    return explicit_peers_.contains(peer) || score_below(peer, 0) || backoffs_.is_backoff_with_slack(topic, peer);
  };
  std::set<PeerId> added;
  if (auto fanout = fanout_.find(topic); fanout != fanout_.end()) {
    std::set<PeerId> peers = std::move(fanout->second);
    fanout_.erase(fanout);
    spdlog::debug("[libp2p_gossipsub] JOIN: Removing peers from the fanout for topic topic={}", topic.hash);
    // A fanout peer whose last connection closed cannot carry a mesh role.
    std::erase_if(peers, [&](const PeerId& peer) {
      auto connected = connected_peers_.find(peer);
      return excluded(peer) || connected == connected_peers_.end() || connected->second.connections.empty();
    });
    // The surplus is dropped: of 8 remaining fanout peers and a target of 6, the first 6 in set
    // order are taken.
    const std::size_t take = std::min<std::size_t>(peers.size(), config_.mesh_n());
    spdlog::debug("[libp2p_gossipsub] JOIN: Adding {} peers from the fanout for topic topic={}", take, topic.hash);
    added.insert(peers.begin(), std::next(peers.begin(), static_cast<std::ptrdiff_t>(take)));
    mesh_[topic] = added;
    fanout_last_published_.erase(topic);
  }
  if (added.size() < config_.mesh_n()) {
    // Only the gap is filled: with 2 peers from the fanout and a target of 6, it asks for 4.
    const auto random = get_random_peers(topic, config_.mesh_n() - added.size(),
                                         [&](const PeerId& peer) { return !added.contains(peer) && !excluded(peer); });
    added.insert(random.begin(), random.end());
    spdlog::debug("[libp2p_gossipsub] JOIN: Inserting {} random peers into the mesh", random.size());
    // operator[] creates the topic's entry even if no peer was found, so we count as subscribed
    // with an empty mesh and the heartbeat can fill it later.
    mesh_[topic].insert(random.begin(), random.end());
  }
  for (const auto& peer : added) {
    spdlog::debug("[libp2p_gossipsub] JOIN: Sending Graft message to peer peer={}", peer);
    if (peer_score_) peer_score_->score.join_mesh(peer, topic);
    // Pooled rather than sent, so the GRAFT waits for the next heartbeat and leave can still
    // withdraw it.
    control_pool_add(peer, Graft{topic});
    notify_joined_mesh(peer, {topic});
  }
  spdlog::debug("[libp2p_gossipsub] Completed JOIN for topic topic={}", topic.hash);
}

void Behaviour::leave(const TopicHash& topic) {
  spdlog::debug("[libp2p_gossipsub] Running LEAVE for topic topic={}", topic.hash);
  // A GRAFT pooled by the join and not sent yet would follow our UNSUBSCRIBE and tell the peer
  // we still take the topic.
  for (auto& [peer, items] : control_pool_) {
    std::erase_if(items, [&](const ControlItem& item) {
      const auto* graft = std::get_if<Graft>(&item);
      return graft != nullptr && graft->topic_hash == topic;
    });
  }
  if (auto mesh = mesh_.find(topic); mesh != mesh_.end()) {
    // The set is moved out and the topic erased first, so mesh_ no longer lists the topic while
    // the peers are pruned and notified.
    const std::set<PeerId> peers = std::move(mesh->second);
    mesh_.erase(mesh);
    for (const auto& peer : peers) {
      spdlog::debug("[libp2p_gossipsub] LEAVE: Sending PRUNE to peer peer={}", peer);
      control_pool_add(peer, build_prune(topic, peer, config_.offer_peer_exchange(), true));
      notify_left_mesh(peer, topic);
    }
  }
  spdlog::debug("[libp2p_gossipsub] Completed LEAVE for topic topic={}", topic.hash);
}

// More than a builder: it takes the peer out of the mesh in the score and, except for a 1.0 peer,
// starts our own back-off. Call it only for a PRUNE that will be sent. An unknown or Floodsub peer
// is logged as an error and still gets the full form.
Prune Behaviour::build_prune(const TopicHash& topic, const PeerId& peer, bool offer_exchange, bool on_unsubscribe) {
  if (peer_score_) peer_score_->score.leave_mesh(peer, topic);
  auto connected = connected_peers_.find(peer);
  if (connected == connected_peers_.end()) {
    spdlog::error("[libp2p_gossipsub] Attempted to Prune an unknown peer peer={}", peer.to_base58());
  } else if (connected->second.kind == GossipPeerKind::GossipsubV10) {
    return Prune{topic, {}, std::nullopt};  // a 1.0 peer reads neither exchange nor back-off
  } else if (connected->second.kind == GossipPeerKind::Floodsub) {
    spdlog::error("[libp2p_gossipsub] Attempted to prune a Floodsub peer peer={}", peer.to_base58());
  }
  std::vector<PeerInfo> exchange;
  if (offer_exchange) {
    // The pruned peer itself and peers with a negative score are not offered.
    const auto chosen = get_random_peers(topic, config_.px_peer_count(),
                                         [&](const PeerId& p) { return p != peer && !score_below(p, 0); });
    for (const auto& p : chosen) exchange.push_back(PeerInfo{p});
  }
  const Duration backoff = on_unsubscribe ? config_.unsubscribe_backoff() : config_.prune_backoff_time();
  // We hold to the same back-off that the message announces, apart from the fraction of a second
  // lost in whole_seconds.
  backoffs_.update_backoff(topic, peer, backoff);
  return Prune{topic, std::move(exchange), whole_seconds(backoff)};
}

// With always_update_backoff set, as handle_prune passes it, the back-off is recorded even if the
// peer was not in our mesh; otherwise only a real removal starts one.
void Behaviour::remove_from_mesh(const PeerId& peer, const TopicHash& topic,
                                 std::optional<std::uint64_t> backoff_seconds, bool always_update_backoff) {
  bool removed = false;
  if (auto mesh = mesh_.find(topic); mesh != mesh_.end() && mesh->second.erase(peer) > 0) {
    removed = true;
    spdlog::debug("[libp2p_gossipsub] PRUNE: Removing peer from the mesh for topic peer={} topic={}",
                  peer, topic.hash);
    if (peer_score_) peer_score_->score.leave_mesh(peer, topic);
    notify_left_mesh(peer, topic);
  }
  if (!removed && !always_update_backoff) return;
  // The limit is applied to the plain number, before it becomes a Duration that a huge value could
  // overflow: 86400 seconds become 3600, while 60 stay 60. A PRUNE without a back-off gets our own
  // prune_backoff_time().
  const Duration backoff =
      backoff_seconds
          ? Duration(std::chrono::seconds(std::min(*backoff_seconds, max_received_backoff_seconds)))
          : config_.prune_backoff_time();
  backoffs_.update_backoff(topic, peer, backoff);
}

}  // namespace corvetail::p2p::gossipsub
