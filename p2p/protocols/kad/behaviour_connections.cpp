// How connections, dials and address changes move peers into and out of the routing table
// and the running queries, and how a new connection's handler is prepared.
#include <spdlog/spdlog.h>

#include "p2p/protocols/kad/behaviour.hpp"
#include "p2p/swarm/pool_types.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p::kad {

tl::expected<std::vector<Multiaddr>, ConnectionDenied> Behaviour::handle_pending_outbound_connection(
    ConnectionId, const std::optional<PeerId>& peer, std::span<const Multiaddr>, Endpoint) {
  std::vector<Multiaddr> out;
  if (!peer) return out;
  const auto key = kbucket_key_of_peer(*peer);
  if (table_.entry(key, now()).kind == EntryKind::Present) {
    const auto& known = table_.addresses(key, now())->iter();
    out.insert(out.end(), known.begin(), known.end());
  }
  for (auto& [id, query] : queries_.queries()) {
    auto found = query.peer_addresses().find(*peer);
    if (found != query.peer_addresses().end()) out.insert(out.end(), found->second.begin(), found->second.end());
  }
  return out;
}

Handler Behaviour::make_handler(ConnectionId id, const PeerId& peer, ConnectedPoint endpoint) {
  Handler handler(protocol_config_, std::move(endpoint), peer, mode_, timers_);
  connections_.insert_or_assign(id, peer);
  // A request a query held for this peer goes out on its first connection: one per query.
  for (auto& [query_id, query] : queries_.queries()) {
    auto& held = query.pending_requests();
    auto found = std::find_if(held.begin(), held.end(), [&](const auto& entry) { return entry.first == peer; });
    if (found == held.end()) continue;
    handler.on_behaviour_event(std::move(found->second));
    held.erase(found);
  }
  return handler;
}

tl::expected<Handler, ConnectionDenied> Behaviour::handle_established_inbound_connection(ConnectionId id,
                                                                                         const PeerId& peer,
                                                                                         const Multiaddr& local,
                                                                                         const Multiaddr& send_back) {
  return make_handler(id, peer, ConnectedPoint::Listener{local, send_back});
}

tl::expected<Handler, ConnectionDenied> Behaviour::handle_established_outbound_connection(
    ConnectionId id, const PeerId& peer, const Multiaddr& address, Endpoint role_override, PortUse port_use) {
  return make_handler(id, peer, ConnectedPoint::Dialer{address, role_override, port_use});
}

void Behaviour::on_swarm_event(const FromSwarm& event) {
  listen_addresses_.on_swarm_event(event);
  if (external_addresses_.on_swarm_event(event) && auto_mode_) {
    const Mode old_mode = mode_;
    const auto& external = external_addresses_.addresses();
    mode_ = external.empty() ? Mode::Client : Mode::Server;
    if (old_mode == Mode::Server && mode_ == Mode::Client) {
      spdlog::debug("Switching to client-mode because we no longer have any confirmed external addresses");
    } else if (old_mode == Mode::Client && mode_ == Mode::Server) {
      std::string joined;
      for (const auto& address : external) joined += (joined.empty() ? "" : ", ") + address.to_string();
      spdlog::debug("Switching to server-mode assuming that one of [{}] is externally reachable", joined);
    }
    reconfigure_mode();
    if (old_mode != mode_) queue_event(kad_event::ModeChanged{mode_});
  }
  std::visit(Overloaded{
                 [&](const FromSwarm::ConnectionEstablished& e) {
                   for (const auto& address : e.failed_addresses) address_failed(e.peer_id, address);
                   if (e.other_established == 0) connected_peers_.insert(e.peer_id);
                 },
                 [&](const FromSwarm::ConnectionClosed& e) { on_connection_closed(e); },
                 [&](const FromSwarm::AddressChange& e) { on_address_change(e); },
                 [&](const FromSwarm::DialFailure& e) { on_dial_failure(e); },
                 [&](const FromSwarm::NewListenAddr&) {
                   if (connected_peers_.empty()) bootstrap_schedule_.trigger();
                 },
                 [](const auto&) {},
             },
             event.value);
}

void Behaviour::on_connection_closed(const FromSwarm::ConnectionClosed& closed) {
  connections_.erase(closed.connection_id);
  if (closed.remaining_established > 0) return;
  fail_peer_in_queries(closed.peer_id);
  connection_updated(closed.peer_id, std::nullopt, LinkStatus::Disconnected);
  connected_peers_.erase(closed.peer_id);
}

void Behaviour::fail_peer_in_queries(const PeerId& peer) {
  for (auto& [id, query] : queries_.queries()) query.on_failure(peer);
  waker_.wake();
}

void Behaviour::on_address_change(const FromSwarm::AddressChange& change) {
  const Multiaddr& old_address = remote_address(change.old_endpoint);
  const Multiaddr& new_address = remote_address(change.new_endpoint);
  const auto key = kbucket_key_of_peer(change.peer_id);
  if (Addresses* list = table_.addresses(key, now())) {
    if (list->replace(old_address, new_address)) {
      spdlog::debug("Old address replaced with new address for peer. peer={} old_address={} new_address={}",
                    change.peer_id.to_base58(), old_address.to_string(), new_address.to_string());
    } else {
      spdlog::debug(
          "Old address not replaced with new address for peer as old address wasn't present. peer={} old_address={} "
          "new_address={}",
          change.peer_id.to_base58(), old_address.to_string(), new_address.to_string());
    }
  } else {
    spdlog::debug(
        "Old address not replaced with new address for peer as peer is not present in the routing table. peer={} "
        "old_address={} new_address={}",
        change.peer_id.to_base58(), old_address.to_string(), new_address.to_string());
  }
  for (auto& [id, query] : queries_.queries()) {
    auto found = query.peer_addresses().find(change.peer_id);
    if (found == query.peer_addresses().end()) continue;
    for (auto& address : found->second) {
      if (address == old_address) address = new_address;
    }
  }
}

void Behaviour::on_dial_failure(const FromSwarm::DialFailure& failure) {
  if (!failure.peer_id) return;
  const PeerId& peer = *failure.peer_id;
  const auto& error = failure.error;
  if (error.get<DialError::DialPeerConditionFalse>()) return;
  if (const auto* transport = error.get<DialError::Transport>()) {
    for (const auto& [address, cause] : transport->errors) address_failed(peer, address);
  }
  fail_peer_in_queries(peer);
}

void Behaviour::address_failed(const PeerId& peer, const Multiaddr& address) {
  if (Addresses* list = table_.addresses(kbucket_key_of_peer(peer), now())) {
    if (list->remove(address)) {
      spdlog::debug("Address removed from peer due to error. peer={} address={}", peer.to_base58(),
                    address.to_string());
    } else {
      spdlog::debug("Last remaining address of peer is unreachable. peer={} address={}", peer.to_base58(),
                    address.to_string());
    }
  }
  for (auto& [id, query] : queries_.queries()) {
    auto found = query.peer_addresses().find(peer);
    if (found != query.peer_addresses().end()) std::erase(found->second, address);
  }
}

void Behaviour::connection_updated(const PeerId& peer, const std::optional<Multiaddr>& address, LinkStatus status) {
  const auto key = kbucket_key_of_peer(peer);
  const Instant at = now();
  const EntryView entry = table_.entry(key, at);
  switch (entry.kind) {
    case EntryKind::Present: {
      if (entry.status != status) table_.update(key, status, at);
      if (address && table_.addresses(key, at)->insert(*address)) {
        queue_event(
            kad_event::RoutingUpdated{peer, false, *table_.addresses(key, at), *bucket_range_of_peer(key), std::nullopt});
      }
      return;
    }
    case EntryKind::Pending:
      if (address) table_.addresses(key, at)->insert(*address);
      if (entry.status != status) table_.update(key, status, at);
      return;
    case EntryKind::SelfEntry: return;
    case EntryKind::Vacant: break;
  }
  if (status != LinkStatus::Connected) return;
  if (!address) {
    queue_event(kad_event::UnroutablePeer{peer});
    return;
  }
  if (config_.insert_policy == InsertPolicy::Manual) {
    queue_event(kad_event::RoutablePeer{peer, *address});
    return;
  }
  auto outcome = table_.insert(key, Addresses(*address), LinkStatus::Connected, at);
  switch (outcome->kind) {
    case InsertOutcome::Kind::Inserted:
      low_peer_check();
      queue_event(kad_event::RoutingUpdated{peer, true, Addresses(*address), *bucket_range_of_peer(key), std::nullopt});
      return;
    case InsertOutcome::Kind::Full:
      spdlog::debug("Bucket full. Peer not added to routing table peer={}", peer.to_base58());
      queue_event(kad_event::RoutablePeer{peer, *address});
      return;
    case InsertOutcome::Kind::Pending:
      queue_event(kad_event::PendingRoutablePeer{peer, *address});
      if (!connected_peers_.contains(outcome->oldest_disconnected->source)) {
        queue_dial(outcome->oldest_disconnected->source);
      }
      return;
  }
}

}  // namespace corvetail::p2p::kad
