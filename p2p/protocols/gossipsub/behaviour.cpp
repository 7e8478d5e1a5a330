/*
 * Sets up the behaviour, picks random peers of a topic, and queues commands for connection
 * handlers. Creation checks the authorship choice against the validation mode before anything is
 * built. Sending and the mesh notices do no I/O: they append to the `events_` queue, addressed to
 * the last connection listed for the peer. The mesh notices read `peer_topics_` and `mesh_` to
 * tell whether a peer's overall membership changed, so they are meant to run once those tables
 * reflect the graft or prune.
 */
#include "p2p/protocols/gossipsub/behaviour.hpp"

#include <algorithm>
#include <iterator>

#include <spdlog/spdlog.h>

#include "p2p/core/program_fault.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/protocols/gossipsub/random.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

constexpr const char* signing_with_anonymous =
    "Cannot enable message signing with an Anonymous validation mode. Consider changing either the ValidationMode "
    "or MessageAuthenticity";
constexpr const char* author_with_anonymous =
    "Published messages contain an author but incoming messages with an author will be rejected. Consider adjusting "
    "the validation or privacy settings in the config";
constexpr const char* unsigned_with_strict =
    "Messages will be\n"
    "                published unsigned and incoming unsigned messages will be rejected. Consider adjusting\n"
    "                the validation or privacy settings in the config";

// Returns the reason a combination is refused, or nothing when it is acceptable. Anonymous
// validation accepts just the Anonymous choice, with separate texts for signing and for merely
// carrying an author; RequireSignature accepts just Signed. Other modes pass with any choice.
std::optional<std::string> authenticity_conflict(const MessageAuthenticity& authenticity, ValidationMode mode) {
  const bool signed_ = std::holds_alternative<authenticity::Signed>(authenticity);
  const bool anonymous = std::holds_alternative<authenticity::Anonymous>(authenticity);
  if (mode == ValidationMode::Anonymous) {
    if (signed_) return signing_with_anonymous;
    if (!anonymous) return author_with_anonymous;
  }
  if (mode == ValidationMode::RequireSignature && !signed_) return unsigned_with_strict;
  return std::nullopt;
}

bool is_gossipsub(GossipPeerKind kind) {
  return kind == GossipPeerKind::GossipsubV11 || kind == GossipPeerKind::GossipsubV10;
}

}  // namespace

tl::expected<Behaviour, std::string> Behaviour::create(const MessageAuthenticity& authenticity, Config config,
                                                       std::shared_ptr<TimerSource> timers) {
  if (auto conflict = authenticity_conflict(authenticity, config.validation_mode())) {
    return tl::unexpected(std::move(*conflict));
  }
  return Behaviour(std::move(config), publish_identity_from_authenticity(authenticity), std::move(timers));
}

// Members are initialised in the order the class declares them, so `config_`, `timers_` and `now_`
// have to stay declared ahead of the members built from them. The clock lambda holds its own
// shared pointer instead of `this`, which keeps it valid when the behaviour is moved, as happens
// when the caller moves it out of the result of `create`.
Behaviour::Behaviour(Config config, PublishIdentity identity, std::shared_ptr<TimerSource> timers)
    : config_(std::move(config)),
      timers_(std::move(timers)),
      now_([source = timers_] { return source->now(); }),
      heartbeat_(timers_, timers_->now() + config_.heartbeat_first_delay(), config_.heartbeat_period()),
      publish_identity_(std::move(identity)),
      duplicate_cache_(config_.seen_cache_lifetime(), now_),
      backoffs_(config_.prune_backoff_time(), config_.heartbeat_period(), config_.backoff_slack_ticks(), now_),
      mcache_(config_.history_gossip_length(), config_.history_length()),
      published_message_ids_(config_.own_ids_cache_lifetime(), now_) {}

// An unknown peer is not an error here: the command is still queued, with the choice of connection
// left open.
void Behaviour::send_message(const PeerId& peer, RpcItem item) {
  NotifyTarget target = NotifyTarget::any();
  if (auto it = connected_peers_.find(peer); it != connected_peers_.end() && !it->second.connections.empty()) {
    target = NotifyTarget::one(it->second.connections.back());
  }
  events_.emplace_back(ToSwarmCommand::NotifyHandler{peer, target, handler_in::Message{std::move(item)}});
}

void Behaviour::control_pool_add(const PeerId& peer, ControlItem item) {
  control_pool_[peer].push_back(std::move(item));
}

// Ignores the number of eligible peers, so the scaled version does the whole selection.
std::set<PeerId> Behaviour::get_random_peers(const TopicHash& topic, std::size_t count,
                                             const std::function<bool(const PeerId&)>& filter) const {
  return random_topic_peers_scaled(topic, [count](std::size_t) { return count; }, filter);
}

// Eligible peers are collected first because `wanted` needs their number: if it asks for a quarter
// and 20 qualify, 5 are drawn. `filter` runs last, so it sees just connected peers that speak
// gossipsub.
std::set<PeerId> Behaviour::random_topic_peers_scaled(const TopicHash& topic,
                                                      const std::function<std::size_t(std::size_t)>& wanted,
                                                      const std::function<bool(const PeerId&)>& filter) const {
  std::vector<PeerId> candidates;
  if (auto it = topic_peers_.find(topic); it != topic_peers_.end()) {
    for (const auto& peer : it->second) {
      auto connected = connected_peers_.find(peer);
      if (connected != connected_peers_.end() && is_gossipsub(connected->second.kind) &&
          !connected->second.connections.empty() && filter(peer)) {
        candidates.push_back(peer);
      }
    }
  }
  const std::size_t count = wanted(candidates.size());
  // With no more candidates than asked for, all are returned and no random numbers are used; an
  // unknown topic ends here with an empty set.
  if (candidates.size() <= count) {
    spdlog::debug("[libp2p_gossipsub] RANDOM PEERS: Got {} peers", candidates.size());
    return {candidates.begin(), candidates.end()};
  }
  std::vector<PeerId> chosen;
  // Draws without replacement, so the result holds exactly `count` distinct peers.
  std::sample(candidates.begin(), candidates.end(), std::back_inserter(chosen), count, thread_random());
  spdlog::debug("[libp2p_gossipsub] RANDOM PEERS: Got {} peers", count);
  return {chosen.begin(), chosen.end()};
}

// For callers that require a connected peer. The code after each fault call relies on it not
// returning, since it dereferences the iterator or takes the last element.
ConnectionId Behaviour::newest_connection(const PeerId& peer, const char* no_connection_fault) {
  auto it = connected_peers_.find(peer);
  if (it == connected_peers_.end()) program_fault("To be connected to peer.");
  if (it->second.connections.empty()) program_fault(no_connection_fault);
  return it->second.connections.back();
}

void Behaviour::notify_joined_mesh(const PeerId& peer, const std::vector<TopicHash>& new_topics) {
  // Looked up before the membership check, so a peer without a connection is a fault even when no
  // notice would be sent.
  const ConnectionId connection = newest_connection(peer, "Must have at least one connection");
  if (auto topics = peer_topics_.find(peer); topics != peer_topics_.end()) {
    for (const auto& topic : topics->second) {
      // The peer is already in the meshes of the new topics, so counting them would suppress the
      // notice. A peer grafted into A and B together gets one JoinedMesh; one already in A and now
      // grafted into B gets none.
      if (std::find(new_topics.begin(), new_topics.end(), topic) != new_topics.end()) continue;
      if (auto mesh = mesh_.find(topic); mesh != mesh_.end() && mesh->second.contains(peer)) return;
    }
  }
  events_.emplace_back(ToSwarmCommand::NotifyHandler{peer, NotifyTarget::one(connection), handler_in::JoinedMesh{}});
}

// Mirror of the joined notice: a peer in the meshes of A and B that leaves B stays silent because
// of A, and leaving A afterwards queues LeftMesh. Only topics recorded for the peer in
// `peer_topics_` are examined.
void Behaviour::notify_left_mesh(const PeerId& peer, const TopicHash& old_topic) {
  const ConnectionId connection = newest_connection(peer, "There should be at least one connection to a peer.");
  if (auto topics = peer_topics_.find(peer); topics != peer_topics_.end()) {
    for (const auto& topic : topics->second) {
      // Skipping the old topic gives the same answer whether or not the peer has already been
      // erased from that mesh.
      if (topic == old_topic) continue;
      if (auto mesh = mesh_.find(topic); mesh != mesh_.end() && mesh->second.contains(peer)) return;
    }
  }
  events_.emplace_back(ToSwarmCommand::NotifyHandler{peer, NotifyTarget::one(connection), handler_in::LeftMesh{}});
}

}  // namespace corvetail::p2p::gossipsub
