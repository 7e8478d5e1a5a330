// The behaviour's bookkeeping of peers' connections: every connection gets our
// subscriptions, the newest connection of a peer carries its mesh role, and a
// peer is forgotten with its last one.
#include <algorithm>

#include <spdlog/spdlog.h>

#include "p2p/core/program_fault.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/protocols/gossipsub/behaviour.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

// The connection and address-change handlers call this when peer_ip_of yields nothing for an
// endpoint. They then skip that one score update and carry on.
void trace_missing_ip(const PeerId& peer, const ConnectedPoint& endpoint) {
  spdlog::trace("[libp2p_gossipsub] Couldn't extract ip from endpoint of peer with endpoint {} peer={}",
                endpoint.debug(), peer);
}

}  // namespace

// Nothing reaches the handler here: the command is appended to events_, so inputs for a connection
// stay in the order in which they were queued.
void Behaviour::notify(const PeerId& peer, ConnectionId connection, HandlerIn input) {
  events_.emplace_back(ToSwarmCommand::NotifyHandler{peer, NotifyTarget::one(connection), std::move(input)});
}

// Walks the topics we are subscribed to and stops at the first mesh that holds the peer.
bool Behaviour::in_any_mesh(const PeerId& peer) const {
  return std::any_of(mesh_.begin(), mesh_.end(), [&](const auto& entry) { return entry.second.contains(peer); });
}

// The keys of mesh_ are our subscriptions, so a topic whose mesh is still empty is announced too.
void Behaviour::send_subscriptions_on_connection(const PeerId& peer, ConnectionId connection) {
  for (const auto& [topic, peers] : mesh_) notify(peer, connection, handler_in::Message{Subscribe{topic}});
}

void Behaviour::on_swarm_event(const FromSwarm& event) {
  if (const auto* established = event.get<FromSwarm::ConnectionEstablished>()) {
    on_connection_established(*established);
  } else if (const auto* closed = event.get<FromSwarm::ConnectionClosed>()) {
    on_connection_closed(*closed);
  } else if (const auto* change = event.get<FromSwarm::AddressChange>()) {
    on_address_change(*change);
  }
}

void Behaviour::on_connection_established(const FromSwarm::ConnectionEstablished& event) {
  const PeerId& peer = event.peer_id;
  const bool first = event.other_established == 0;
  // Direction is judged on the first connection only: a later dial to a connected peer does not
  // make it outbound, and a peer in px_peers_ is left out even when we dialled it. The mark lasts
  // until forget_disconnected_peer, and the heartbeat's outbound quota and the GRAFT size limit
  // depend on it.
  if (first && event.endpoint.dialer() && !px_peers_.contains(peer)) outbound_peers_.insert(peer);
  if (peer_score_) {
    if (auto ip = peer_ip_of(remote_address(event.endpoint))) {
      peer_score_->score.add_ip(peer, *ip);
    } else {
      trace_missing_ip(peer, event.endpoint);
    }
  }
  // Appending keeps the list ordered from oldest to newest, so back() is the connection that
  // carries the mesh role. This happens before the blacklist checks, so that on_connection_closed
  // finds the id of a blacklisted peer as well.
  connected_peers_[peer].connections.push_back(event.connection_id);

  if (first) {
    // operator[] creates the entry even though no topic is known yet. Its presence marks the peer
    // as connected: announce_to_all_peers walks these entries, and forget_disconnected_peer
    // returns early without one.
    peer_topics_[peer].clear();
    if (peer_score_) peer_score_->score.add_peer(peer);
    if (blacklisted_peers_.contains(peer)) {
      spdlog::debug("[libp2p_gossipsub] Ignoring connection from blacklisted peer peer={}", peer);
      return;
    }
    spdlog::debug("[libp2p_gossipsub] New peer connected peer={}", peer);
    send_subscriptions_on_connection(peer, event.connection_id);
    return;
  }
  if (blacklisted_peers_.contains(peer)) {
    spdlog::debug("[libp2p_gossipsub] Ignoring connection from blacklisted peer peer={}", peer);
    return;
  }
  spdlog::debug("[libp2p_gossipsub] Another connection to a known peer peer={}", peer);
  if (in_any_mesh(peer)) {
    // The new connection takes over the mesh role from the previous newest one.
    const auto& connections = connected_peers_[peer].connections;
    // The new id is already in the list, so the previous newest is second from the end. With
    // connections 4 and 9, where 9 has just opened, 9 hears JoinedMesh and index 2 - 2 = 0 gives
    // 4, which hears LeftMesh. The size test keeps that index from wrapping when the list holds a
    // single id.
    notify(peer, event.connection_id, handler_in::JoinedMesh{});
    if (connections.size() > 1) notify(peer, connections[connections.size() - 2], handler_in::LeftMesh{});
  }
  // The peer may have restarted while its old connection lingers here (a killed program's
  // QUIC connection says no goodbye): the new process knows nothing of our topics and may
  // announce none of its own, so nothing it sends would tell us. Without our subscriptions
  // it could never publish to us; a peer that did not restart only hears them again.
  send_subscriptions_on_connection(peer, event.connection_id);
}

void Behaviour::on_connection_closed(const FromSwarm::ConnectionClosed& event) {
  const PeerId& peer = event.peer_id;
  if (peer_score_) {
    if (auto ip = peer_ip_of(remote_address(event.endpoint))) {
      peer_score_->score.remove_ip(peer, *ip);
    } else {
      trace_missing_ip(peer, event.endpoint);
    }
  }
  // Erasing here drops the id from the set whichever way the function goes on. Such an id has
  // already left the peer's connection list, so the return below must come before the search that
  // ends in program_fault.
  const bool without_gossip = gave_up_connections_.erase(event.connection_id) > 0;
  // This count comes from the swarm and includes connections whose handler gave up on gossip,
  // while connections below holds only those that still carry it.
  if (event.remaining_established == 0) return forget_disconnected_peer(peer);
  if (without_gossip) return;

  auto connected = connected_peers_.find(peer);
  if (connected == connected_peers_.end()) return;
  auto& connections = connected->second.connections;
  auto it = std::find(connections.begin(), connections.end(), event.connection_id);
  if (it == connections.end()) program_fault("Previously established connection to peer must be present");
  connections.erase(it);
  if (connections.empty()) return stop_counting_peer(peer);  // only connections without gossip remain
  const ConnectionId newest = connections.back();
  auto topics = peer_topics_.find(peer);
  if (topics == peer_topics_.end()) return;
  // One JoinedMesh is enough however many meshes hold the peer. The message goes out whichever
  // connection closed: with 4, 9 and 12 open, closing 12 tells 9, and closing 4 tells 12 once
  // more.
  for (const auto& topic : topics->second) {
    if (auto mesh = mesh_.find(topic); mesh != mesh_.end() && mesh->second.contains(peer)) {
      notify(peer, newest, handler_in::JoinedMesh{});
      return;
    }
  }
}

// The connection itself stays open; only its gossip ends. Its id moves from the peer's list to
// gave_up_connections_, where on_connection_closed later looks for it. A second report for the
// same connection finds no id in the list and changes nothing.
void Behaviour::on_handler_gave_up(const PeerId& peer, ConnectionId connection) {
  auto connected = connected_peers_.find(peer);
  if (connected == connected_peers_.end()) return;
  auto& connections = connected->second.connections;
  auto it = std::find(connections.begin(), connections.end(), connection);
  if (it == connections.end()) return;
  // Must be worked out before the erase, which invalidates the iterator.
  const bool was_newest = std::next(it) == connections.end();
  connections.erase(it);
  gave_up_connections_.insert(connection);
  if (connections.empty()) {
    spdlog::warn("[libp2p_gossipsub] Gossip stopped on every connection of the peer; it leaves our meshes and "
                 "topics peer={}",
                 peer.to_base58());
    return stop_counting_peer(peer);
  }
  // Units addressed to the newest connection would be lost: the next newest takes the mesh role.
  if (was_newest && in_any_mesh(peer)) notify(peer, connections.back(), handler_in::JoinedMesh{});
}

// For a peer that is still connected but has no connection left that carries gossip. It leaves the
// meshes, fanouts and subscriber sets, while its entries in connected_peers_ and peer_topics_
// remain.
void Behaviour::stop_counting_peer(const PeerId& peer) {
  for (auto& [topic, peers] : mesh_) {
    // The score hears of a departure only where the peer really was a member of that mesh.
    if (peers.erase(peer) > 0 && peer_score_) peer_score_->score.leave_mesh(peer, topic);
  }
  for (auto& [topic, peers] : fanout_) peers.erase(peer);
  auto topics = peer_topics_.find(peer);
  if (topics == peer_topics_.end()) return;
  for (const auto& topic : topics->second) {
    auto subscribers = topic_peers_.find(topic);
    if (subscribers == topic_peers_.end()) continue;
    subscribers->second.erase(peer);
    if (subscribers->second.empty()) topic_peers_.erase(subscribers);
  }
  // The entry stays, empty: the topics a later connection announces are recorded again.
  topics->second.clear();
}

void Behaviour::forget_disconnected_peer(const PeerId& peer) {
  spdlog::debug("[libp2p_gossipsub] Peer disconnected peer={}", peer);
  auto topics = peer_topics_.find(peer);
  if (topics == peer_topics_.end()) return;
  // After stop_counting_peer the topic set is empty, so this loop does nothing and only the
  // per-peer records below are dropped.
  for (const auto& topic : topics->second) {
    if (auto mesh = mesh_.find(topic); mesh != mesh_.end()) mesh->second.erase(peer);
    if (auto subscribers = topic_peers_.find(topic); subscribers != topic_peers_.end()) {
      if (subscribers->second.erase(peer) == 0) {
        spdlog::warn("[libp2p_gossipsub] Disconnected node: peer not in topic_peers peer={}", peer.to_base58());
      }
    } else {
      spdlog::warn("[libp2p_gossipsub] Disconnected node: peer with topic not in topic_peers peer={} topic={}",
                   peer.to_base58(), topic.hash);
    }
    if (auto fanout = fanout_.find(topic); fanout != fanout_.end()) fanout->second.erase(peer);
  }
  px_peers_.erase(peer);
  outbound_peers_.erase(peer);
  foreign_topic_messages_.erase(peer);
  // Has to follow the loop above, which reads the topic set through this iterator.
  peer_topics_.erase(topics);
  connected_peers_.erase(peer);
  if (peer_score_) peer_score_->score.forget_peer(peer);
}

// Only the score keeps addresses, so without scoring there is nothing to do; the connection id and
// mesh role stay as they are. The two halves are independent: an old endpoint without an IP does
// not stop the new one from being added.
void Behaviour::on_address_change(const FromSwarm::AddressChange& event) {
  if (!peer_score_) return;
  if (auto ip = peer_ip_of(remote_address(event.old_endpoint))) {
    peer_score_->score.remove_ip(event.peer_id, *ip);
  } else {
    trace_missing_ip(event.peer_id, event.old_endpoint);
  }
  if (auto ip = peer_ip_of(remote_address(event.new_endpoint))) {
    peer_score_->score.add_ip(event.peer_id, *ip);
  } else {
    trace_missing_ip(event.peer_id, event.new_endpoint);
  }
}

}  // namespace corvetail::p2p::gossipsub
