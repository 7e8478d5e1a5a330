/*
 * Keeps the per-connection and per-peer bookkeeping of identify and turns what happens into
 * commands for the swarm. Swarm events update the address sets and connection maps, and handler
 * events carry the peers' records. Both paths end in queue(), which appends to one FIFO that
 * poll() hands out one command at a time. That order matters: a handler has to get its new
 * addresses before it is told to push them. A connection's context is first used to build its
 * handler and is stored only when the swarm reports the connection established.
 */
#include "p2p/protocols/identify/identify_behaviour.hpp"

#include <algorithm>

#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/util/overloaded.hpp"
#include <spdlog/spdlog.h>

namespace corvetail::p2p::identify {
namespace {

bool is_host(const Protocol& component) {
  return std::holds_alternative<proto::Ip4>(component) || std::holds_alternative<proto::Ip6>(component) ||
         std::holds_alternative<proto::Dns>(component) || std::holds_alternative<proto::Dns4>(component) ||
         std::holds_alternative<proto::Dns6>(component);
}

std::vector<Protocol> components(const Multiaddr& address) { return std::vector<Protocol>(address.begin(), address.end()); }

// Only the first two components count, so a TCP address with further layers behind the port has
// the same shape as a bare one.
bool is_tcp_shaped(const std::vector<Protocol>& c) {
  return c.size() >= 2 && is_host(c[0]) && std::holds_alternative<proto::Tcp>(c[1]);
}

enum class QuicShape { None, V1, Draft };

// Accepts exactly host, UDP and QUIC, with at most a peer id behind them. Four components ending
// in something else give None, so a protocol layered on QUIC does not pass as plain QUIC.
QuicShape quic_shape(const std::vector<Protocol>& c) {
  if (c.size() < 3 || c.size() > 4 || !is_host(c[0]) || !std::holds_alternative<proto::Udp>(c[1])) {
    return QuicShape::None;
  }
  if (c.size() == 4 && !std::holds_alternative<proto::P2p>(c[3])) return QuicShape::None;
  if (std::holds_alternative<proto::QuicV1>(c[2])) return QuicShape::V1;
  if (std::holds_alternative<proto::Quic>(c[2])) return QuicShape::Draft;
  return QuicShape::None;
}

bool same_transport_shape(const Multiaddr& listen, const Multiaddr& observed) {
  auto l = components(listen);
  auto o = components(observed);
  if (is_tcp_shaped(l) && is_tcp_shaped(o)) return true;
  QuicShape shape = quic_shape(l);
  // Two addresses without a known shape both yield None, so None is ruled out before comparing;
  // otherwise unrelated transports would match. V1 and Draft do not match each other.
  return shape != QuicShape::None && shape == quic_shape(o);
}

/// An announced address survives unless it ends in another peer's id.
bool names_peer_or_none(const Multiaddr& address, const PeerId& peer) {
  std::optional<Protocol> last;
  // Walks to the end to find the last component. An empty address leaves `last` unset and
  // therefore counts as naming no peer.
  for (const auto& component : address) last = component;
  const auto* id = last ? std::get_if<proto::P2p>(&*last) : nullptr;
  return id == nullptr || id->peer == peer;
}

}  // namespace

bool is_relayed_address(const Multiaddr& address) {
  return std::any_of(address.begin(), address.end(),
                     [](const Protocol& c) { return std::holds_alternative<proto::P2pCircuit>(c); });
}

Multiaddr without_trailing_peer(const Multiaddr& address) {
  Multiaddr shorter = address;
  // Pops from a copy, so the full address can still be returned when the last component is not a
  // peer id. A relay's id in the middle of a circuit address stays, because only the final
  // component is looked at.
  auto last = shorter.pop();
  if (last && std::holds_alternative<proto::P2p>(*last)) return shorter;
  return address;
}

std::vector<Multiaddr> translate_observed_address(const std::unordered_set<Multiaddr>& listen_addresses,
                                                  const Multiaddr& observed) {
  std::vector<Multiaddr> out;
  for (const auto& listen : listen_addresses) {
    // A listen address on another transport says nothing about the port behind this observation,
    // so it yields no candidate.
    if (!same_transport_shape(listen, observed)) continue;
    if (auto translated = translate_listen_address(listen, observed)) out.push_back(std::move(*translated));
  }
  // The set has no fixed iteration order, and std::unique drops only adjacent repeats, so sorting
  // comes first. Listening on port 4001 on two interfaces while being observed at one host with
  // port 51234 gives that host with port 4001 twice, which collapses to one candidate.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.empty()) out.push_back(observed);
  return out;
}

Behaviour::Behaviour(Config config, std::shared_ptr<TimerSource> timers)
    : config_(std::move(config)), timers_(std::move(timers)) {
  // With size 0 the optional stays empty, and each use of the cache tests for that first.
  if (config_.peer_cache_size > 0) peer_cache_.emplace(config_.peer_cache_size);
}

// The one way into pending_. The wake after the append is needed because poll() may have returned
// pending earlier and would otherwise not be called again for this command.
void Behaviour::queue(Command command) {
  pending_.push_back(std::move(command));
  waker_.wake();
}

// The result is a set, so an address that is both external and listening appears once.
AddressSet Behaviour::all_own_addresses() const {
  AddressSet all(external_addresses_.addresses().begin(), external_addresses_.addresses().end());
  all.insert(listen_addresses_.addresses().begin(), listen_addresses_.addresses().end());
  return all;
}

// The answer depends on the sibling mark at the time of the call, so it has to be computed again
// whenever the mark or the own addresses change. The early return also keeps an empty
// std::function from being called, which would throw.
AddressSet Behaviour::advertised_addresses(const PeerId& peer, const ConnectionContext& context) const {
  AddressSet all = all_own_addresses();
  if (!config_.address_filter) return all;
  FilterContext filter_context{context.remote_address, context.relayed, sibling_peers_.contains(peer)};
  AddressSet kept;
  for (const auto& address : all) {
    if (config_.address_filter(address, filter_context)) kept.insert(address);
  }
  return kept;
}

// The handler gets a snapshot of the addresses; later changes reach it only as ReplaceAddresses
// commands. The remote address goes in as well, since that is what the peer will be told it looks
// like from here.
Behaviour::Handler Behaviour::make_handler(const PeerId& peer, const ConnectionContext& context) {
  return Handler(Handler::Settings{config_.interval, peer, config_.public_key, config_.protocol_version,
                                   config_.agent_version, context.remote_address,
                                   advertised_addresses(peer, context)},
                 timers_);
}

void Behaviour::push_identity(std::span<const PeerId> peers) {
  for (const auto& peer : peers) {
    if (!peer_connections_.contains(peer)) {
      spdlog::debug("Not pushing to peer because we are not connected peer={}", peer);
      continue;
    }
    // NotifyTarget::any() means one push per listed peer, however many connections it has.
    queue(Command::NotifyHandler{peer, NotifyTarget::any(), PushNow{}});
  }
}

void Behaviour::mark_sibling_peer(const PeerId& peer, bool sibling) {
  // insert and erase both tell whether the mark really changed, so repeating a call queues
  // nothing. The set is updated before the early returns: a peer that is not connected yet keeps
  // its mark, and make_handler() applies it later.
  bool changed = sibling ? sibling_peers_.insert(peer).second : sibling_peers_.erase(peer) != 0;
  if (!changed || !config_.address_filter) return;
  auto connections = peer_connections_.find(peer);
  if (connections == peer_connections_.end()) return;
  for (const auto& [connection, _] : connections->second) {
    auto context = connection_contexts_.find(connection);
    if (context == connection_contexts_.end()) continue;
    // Computed per connection because the filter sees the remote address and the relay flag. These
    // replacements are queued ahead of the push below, so the pushed record already carries the
    // new list.
    queue(Command::NotifyHandler{peer, NotifyTarget::one(connection),
                                 ReplaceAddresses{advertised_addresses(peer, context->second)}});
  }
  // A sibling learns the private addresses at once; an unmarked peer on its next request.
  if (sibling) queue(Command::NotifyHandler{peer, NotifyTarget::any(), PushNow{}});
}

tl::expected<std::vector<Multiaddr>, ConnectionDenied> Behaviour::handle_pending_outbound_connection(
    ConnectionId, const std::optional<PeerId>& peer, std::span<const Multiaddr>, Endpoint) {
  // An unknown peer or a disabled cache adds no addresses; the dial itself is not denied.
  if (!peer || !peer_cache_) return std::vector<Multiaddr>{};
  return peer_cache_->get(*peer).value_or(std::vector<Multiaddr>{});
}

tl::expected<Behaviour::Handler, ConnectionDenied> Behaviour::handle_established_inbound_connection(
    ConnectionId, const PeerId& peer, const Multiaddr& local, const Multiaddr& send_back) {
  return make_handler(peer, ConnectionContext{send_back, is_relayed_address(local)});
}

tl::expected<Behaviour::Handler, ConnectionDenied> Behaviour::handle_established_outbound_connection(
    ConnectionId id, const PeerId& peer, const Multiaddr& address, Endpoint, PortUse port_use) {
  // The final peer id is stripped so that the address told to the peer holds only the route to it.
  Multiaddr remote = without_trailing_peer(address);
  // Noted here because the port use is known only in this call; report_observed_address() looks it
  // up once a record arrives. Inbound connections never enter this set.
  if (port_use == PortUse::New) ephemeral_port_connections_.insert(id);
  // Read before `remote` is moved into the context on the next line; afterwards its content could
  // not be relied on.
  bool relayed = is_relayed_address(remote);
  return make_handler(peer, ConnectionContext{std::move(remote), relayed});
}

// Sends one command per connection rather than per peer, since two connections to the same peer
// can pass the filter differently. If a filter is set but the connection has no stored context,
// the handler gets an empty set, because the filter has nothing to judge by.
void Behaviour::replace_addresses_everywhere() {
  for (const auto& [peer, connections] : peer_connections_) {
    for (const auto& [connection, _] : connections) {
      auto context = connection_contexts_.find(connection);
      AddressSet addresses;
      if (context != connection_contexts_.end()) {
        addresses = advertised_addresses(peer, context->second);
      } else if (!config_.address_filter) {
        addresses = all_own_addresses();
      }
      queue(Command::NotifyHandler{peer, NotifyTarget::one(connection), ReplaceAddresses{std::move(addresses)}});
    }
  }
}

void Behaviour::on_swarm_event(const FromSwarm& event) {
  // Both results are stored before they are combined, so both trackers see each event; calling
  // them inside the || would skip the second whenever the first reported a change.
  bool listen_changed = listen_addresses_.on_swarm_event(event);
  bool external_changed = external_addresses_.on_swarm_event(event);
  if (listen_changed || external_changed) replace_addresses_everywhere();
  // Runs after the replacements were queued, so the push carries the new addresses. A change in
  // external addresses alone does not cause a push.
  if (listen_changed && config_.push_on_listen_change) {
    for (const auto& [peer, _] : peer_connections_) queue(Command::NotifyHandler{peer, NotifyTarget::any(), PushNow{}});
  }

  if (const auto* established = event.get<FromSwarm::ConnectionEstablished>()) {
    on_connection_established(*established);
  } else if (const auto* closed = event.get<FromSwarm::ConnectionClosed>()) {
    on_connection_closed(*closed);
  } else if (const auto* failure = event.get<FromSwarm::DialFailure>()) {
    const auto* transport = failure->error.get<DialError::Transport>();
    // Cache entries are keyed by peer and address, so only a transport failure, which lists the
    // addresses tried, with a known peer can remove any.
    if (failure->peer_id && transport && peer_cache_) {
      for (const auto& [address, _] : transport->errors) peer_cache_->remove(*failure->peer_id, address);
    }
  }
}

void Behaviour::on_connection_established(const FromSwarm::ConnectionEstablished& established) {
  const ConnectedPoint& endpoint = established.endpoint;
  Multiaddr address = endpoint.dialer() ? without_trailing_peer(endpoint.dialer()->address)
                                        : endpoint.listener()->send_back_addr;
  connection_contexts_.insert_or_assign(established.connection_id, ConnectionContext{address, endpoint.is_relayed()});
  // operator[] creates the peer's entry on its first connection, which makes the presence of a key
  // in this map mean "connected" elsewhere.
  peer_connections_[established.peer_id].insert_or_assign(established.connection_id, address);
  if (peer_cache_) {
    // The dial succeeded over another address; dropping those that failed keeps them from being
    // offered for the next dial.
    for (const auto& failed : established.failed_addresses) peer_cache_->remove(established.peer_id, failed);
  }
}

void Behaviour::on_connection_closed(const FromSwarm::ConnectionClosed& closed) {
  if (closed.remaining_established > 0) {
    auto connections = peer_connections_.find(closed.peer_id);
    if (connections != peer_connections_.end()) connections->second.erase(closed.connection_id);
  } else {
    // With the last connection the whole entry goes, because an empty inner map would still look
    // connected to push_identity(). The sibling mark goes too and has to be set again after a
    // reconnect.
    peer_connections_.erase(closed.peer_id);
    sibling_peers_.erase(closed.peer_id);
  }
  observed_by_connection_.erase(closed.connection_id);
  ephemeral_port_connections_.erase(closed.connection_id);
  connection_contexts_.erase(closed.connection_id);
}

void Behaviour::on_connection_handler_event(const PeerId& peer, ConnectionId connection, IdentifyHandlerEvent event) {
  std::visit(Overloaded{
                 [&](RecordArrived& arrived) { on_record_arrived(peer, connection, std::move(arrived.info)); },
                 [&](AnswerSent&) { queue(Command::GenerateEvent{IdentityAnswered{connection, peer}}); },
                 [&](PushSent& sent) { queue(Command::GenerateEvent{IdentityPushed{connection, peer, std::move(sent.info)}}); },
                 [&](ExchangeFailed& failed) {
                   queue(Command::GenerateEvent{IdentifyFailed{connection, peer, std::move(failed.error)}});
                 },
             },
             event);
}

void Behaviour::on_record_arrived(const PeerId& peer, ConnectionId connection, Info info) {
  // Filtering comes first, so neither the event nor the cache sees an address that ends in a
  // different peer's id.
  std::erase_if(info.listen_addrs, [&](const Multiaddr& address) { return !names_peer_or_none(address, peer); });
  // Both copies are taken before `info` is moved into the event. The event is queued first, so the
  // identified peer is reported ahead of its addresses.
  Multiaddr observed = info.observed_addr;
  std::vector<Multiaddr> announced = info.listen_addrs;
  queue(Command::GenerateEvent{PeerIdentified{connection, peer, std::move(info)}});

  if (peer_cache_) {
    for (const auto& address : announced) {
      // Reported only when add() returns true; with the cache disabled no PeerExternalAddr is
      // queued at all.
      if (peer_cache_->add(peer, address)) queue(Command::PeerExternalAddr{peer, address});
    }
  }

  // Records arrive repeatedly on a connection, so a candidate is reported only for the first
  // observation or a changed one; an equal one ends here.
  auto known = observed_by_connection_.find(connection);
  if (known == observed_by_connection_.end()) {
    observed_by_connection_.emplace(connection, observed);
  } else if (known->second == observed) {
    return;
  } else {
    spdlog::info("Our observed address on connection {} changed old_address={} new_address={}", connection.value,
                 known->second, observed);
    // Overwritten only after logging, because the message prints the old value through the same
    // iterator.
    known->second = observed;
  }
  report_observed_address(connection, observed);
}

void Behaviour::report_observed_address(ConnectionId connection, const Multiaddr& observed) {
  // For an inbound connection or a reused port the observed address is passed on as it is.
  if (!ephemeral_port_connections_.contains(connection)) {
    queue(Command::ExternalAddrCandidate{observed});
    return;
  }
  // The observed port is the one we dialled from, which nobody can connect to.
  for (auto& candidate : translate_observed_address(listen_addresses_.addresses(), observed)) {
    queue(Command::ExternalAddrCandidate{std::move(candidate)});
  }
}

// Gives out one command per call and registers the waker only when the queue is empty, so the
// caller has to keep polling until it gets pending.
Poll<Behaviour::Command> Behaviour::poll(Context& cx) {
  if (pending_.empty()) {
    waker_.register_waker(cx);
    return pending;
  }
  Command next = std::move(pending_.front());
  pending_.pop_front();
  return next;
}

static_assert(NetworkBehaviour<Behaviour>);

}  // namespace corvetail::p2p::identify
