#include "p2p/protocols/dcutr/dcutr_behaviour.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "p2p/protocols/relay/relay_reading.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p::dcutr {
namespace {

std::string address_list(const std::vector<Multiaddr>& addresses) {
  std::string text = "[";
  for (const auto& address : addresses) text += (text.size() > 1 ? ", " : "") + address.to_string();
  return text + "]";
}

}  // namespace

std::string Error::kind_name() const {
  switch (kind) {
    case Kind::AttemptsExceeded: return "AttemptsExceeded";
    case Kind::InboundError: return "InboundError";
    case Kind::OutboundError: return "OutboundError";
  }
  return {};
}

std::string Event::to_string() const {
  std::string outcome;
  if (result) {
    outcome = "Ok(" + result->debug() + ")";
  } else if (result.error().kind == Error::Kind::AttemptsExceeded) {
    outcome = "Err(Error { inner: AttemptsExceeded(" + std::to_string(kMaxAttempts) + ") })";
  } else {
    outcome = "Err(Error { inner: " + result.error().kind_name() + "(" +
              (result.error().error ? result.error().error->to_string() : std::string()) + ") })";
  }
  return "Event { remote_peer_id: " + remote_peer_id.to_base58() + ", result: " + outcome + " }";
}

Behaviour::Behaviour(PeerId local_peer_id, std::shared_ptr<TimerSource> timers)
    : local_peer_id_(std::move(local_peer_id)), timers_(std::move(timers)) {}

void Behaviour::queue(Action action) {
  queued_events_.push_back(std::move(action));
  waker_.wake();
}

void Behaviour::add_candidate(const Multiaddr& address) {
  if (relay::is_relayed_addr(address)) return;
  Multiaddr candidate = address;
  const Multiaddr own = Multiaddr().with(proto::P2p{local_peer_id_});
  if (!candidate.ends_with(own)) candidate.push(proto::P2p{local_peer_id_});
  candidates_.erase(std::remove(candidates_.begin(), candidates_.end(), candidate), candidates_.end());
  candidates_.push_front(std::move(candidate));
  if (candidates_.size() > kMaxCandidates) candidates_.pop_back();
}

void Behaviour::track_direct(const PeerId& peer, ConnectionId connection) {
  direct_connections_[peer].insert(connection);
}

tl::expected<Behaviour::Handler, ConnectionDenied> Behaviour::handle_established_inbound_connection(
    ConnectionId connection, const PeerId& peer, const Multiaddr& local_addr, const Multiaddr&) {
  if (relay::is_relayed_addr(local_addr)) {
    // This side accepted the relayed connection: it opens the exchange at once.
    relayed::Handler handler(true, candidates(), timers_);
    handler.on_behaviour_event(relayed::Connect{});
    return Handler::left(std::move(handler));
  }
  track_direct(peer, connection);
  return Handler::right(NullHandler{});
}

tl::expected<Behaviour::Handler, ConnectionDenied> Behaviour::handle_established_outbound_connection(
    ConnectionId connection, const PeerId& peer, const Multiaddr& address, Endpoint role_override, PortUse) {
  if (relay::is_relayed_addr(address)) return Handler::left(relayed::Handler(false, candidates(), timers_));
  track_direct(peer, connection);
  if (auto relayed = direct_to_relayed_connections_.find(connection); relayed != direct_to_relayed_connections_.end()) {
    if (role_override == Endpoint::Listener) outgoing_direct_connection_attempts_.erase({relayed->second, peer});
    queue(Action::GenerateEvent{Event{peer, connection}});
  }
  return Handler::right(NullHandler{});
}

void Behaviour::on_closed(const PeerId& peer, ConnectionId connection, const ConnectionEndpoint& endpoint) {
  if (endpoint.is_relayed()) return;
  auto entry = direct_connections_.find(peer);
  if (entry == direct_connections_.end()) return;
  entry->second.erase(connection);
  if (entry->second.empty()) direct_connections_.erase(entry);
}

void Behaviour::on_dial_failure(const std::optional<PeerId>& peer, ConnectionId connection) {
  if (!peer) return;
  auto relayed = direct_to_relayed_connections_.find(connection);
  if (relayed == direct_to_relayed_connections_.end()) return;
  auto attempts = outgoing_direct_connection_attempts_.find({relayed->second, *peer});
  if (attempts == outgoing_direct_connection_attempts_.end()) return;  // a dialer-role dial: no retry
  if (attempts->second < kMaxAttempts) {
    queue(Action::NotifyHandler{*peer, NotifyTarget::one(relayed->second),
                                Handler::FromBehaviour::left(relayed::Connect{})});
    return;
  }
  queue(Action::GenerateEvent{Event{*peer, tl::unexpected(Error{Error::Kind::AttemptsExceeded, {}})}});
}

void Behaviour::on_swarm_event(const FromSwarm& event) {
  if (const auto* closed = event.get<FromSwarm::ConnectionClosed>()) {
    on_closed(closed->peer_id, closed->connection_id, closed->endpoint);
  } else if (const auto* failed = event.get<FromSwarm::DialFailure>()) {
    on_dial_failure(failed->peer_id, failed->connection_id);
  } else if (const auto* candidate = event.get<FromSwarm::ExternalAddrCandidate>()) {
    add_candidate(candidate->address);
  }
}

void Behaviour::dial(const PeerId& peer, ConnectionId relayed, std::vector<Multiaddr> addresses, Endpoint role) {
  if (role == Endpoint::Dialer) {
    spdlog::debug("Attempting to hole-punch as dialer target={} addresses={}", peer.to_base58(), address_list(addresses));
  } else {
    spdlog::debug("Attempting to hole-punch as listener target={} addresses={}", peer.to_base58(),
                  address_list(addresses));
  }
  auto opts = dial_opts::DialOpts::peer(peer, std::move(addresses));
  opts.extend_addresses_through_behaviour = false;  // exactly the punched addresses, at the agreed moment
  opts.condition = PeerCondition::Always;
  opts.role_override = role;
  direct_to_relayed_connections_.insert_or_assign(opts.connection_id, relayed);
  if (role == Endpoint::Listener) ++outgoing_direct_connection_attempts_[{relayed, peer}];
  queue(Action::Dial{std::move(opts)});
}

void Behaviour::on_connection_handler_event(const PeerId& peer, ConnectionId connection, Handler::ToBehaviour event) {
  if (!event.is_left()) return;
  std::visit(Overloaded{
                 [&](relayed::InboundConnectNegotiated& e) {
                   dial(peer, connection, std::move(e.remote_addrs), Endpoint::Dialer);
                 },
                 [&](relayed::OutboundConnectNegotiated& e) {
                   dial(peer, connection, std::move(e.remote_addrs), Endpoint::Listener);
                 },
                 [&](relayed::InboundConnectFailed& e) {
                   queue(Action::GenerateEvent{
                       Event{peer, tl::unexpected(Error{Error::Kind::InboundError, std::move(e.error)})}});
                 },
                 [&](relayed::OutboundConnectFailed& e) {
                   queue(Action::GenerateEvent{
                       Event{peer, tl::unexpected(Error{Error::Kind::OutboundError, std::move(e.error)})}});
                 },
             },
             event.left());
}

Poll<ToSwarmOf<Behaviour>> Behaviour::poll(Context& cx) {
  if (queued_events_.empty()) {
    waker_.register_waker(cx);
    return pending;
  }
  Action action = std::move(queued_events_.front());
  queued_events_.pop_front();
  return action;
}

}  // namespace corvetail::p2p::dcutr
