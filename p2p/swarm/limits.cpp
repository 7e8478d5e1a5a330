/*
 * Decides whether a connection may proceed by comparing the ids already held with the configured
 * caps. An admitted id sits in a pending set until its established handler runs or a failure event
 * arrives. The established handlers only check; the id enters the established sets when
 * on_swarm_event reports the connection, and leaves them when it reports the close. Since no other
 * code here frees a slot, each of those events must reach this object or the counts stay too high.
 */
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/swarm/limits.hpp"
#include "p2p/swarm/remote_ip.hpp"

#include <fmt/format.h>

#include <limits>

namespace corvetail::p2p {
namespace {

// Worded to follow the number in to_string, whereas kind_name spells the enumerator for debug.
std::string_view kind_text(LimitKind kind) {
  switch (kind) {
    case LimitKind::PendingIncoming: return "pending incoming connections";
    case LimitKind::PendingIncomingPerIp: return "pending incoming connections from one IP address";
    case LimitKind::PendingOutgoing: return "pending outgoing connections";
    case LimitKind::EstablishedIncoming: return "established incoming connections";
    case LimitKind::EstablishedOutgoing: return "established outgoing connections";
    case LimitKind::EstablishedPerPeer: return "established connections per peer";
    case LimitKind::EstablishedTotal: return "established connections";
  }
  return "";
}

std::string_view kind_name(LimitKind kind) {
  switch (kind) {
    case LimitKind::PendingIncoming: return "PendingIncoming";
    case LimitKind::PendingIncomingPerIp: return "PendingIncomingPerIp";
    case LimitKind::PendingOutgoing: return "PendingOutgoing";
    case LimitKind::EstablishedIncoming: return "EstablishedIncoming";
    case LimitKind::EstablishedOutgoing: return "EstablishedOutgoing";
    case LimitKind::EstablishedPerPeer: return "EstablishedPerPeer";
    case LimitKind::EstablishedTotal: return "EstablishedTotal";
  }
  return "";
}

// `count` leaves out the connection being decided, hence >=: with a limit of 2, a count of 1
// passes and a count of 2 is refused, and a limit of 0 refuses everything. An absent limit is
// compared as the largest 32-bit value.
std::optional<Exceeded> check(std::optional<std::uint32_t> limit, std::size_t count, LimitKind kind) {
  const std::uint32_t value = limit.value_or(std::numeric_limits<std::uint32_t>::max());
  if (count >= value) return Exceeded{value, kind};
  return std::nullopt;
}

}  // namespace

std::string Exceeded::to_string() const {
  return fmt::format("connection limit exceeded: at most {} {} are allowed", limit, kind_text(kind));
}

std::string Exceeded::debug() const { return fmt::format("Exceeded {{ limit: {}, kind: {} }}", limit, kind_name(kind)); }

ConnectionLimits::Admission ConnectionLimits::handle_pending_inbound_connection(ConnectionId id,
                                                                                const Multiaddr& send_back_addr) {
  // Both checks come before any change, so a refused connection leaves no count to undo.
  if (auto refused = check(limits_.pending_incoming, pending_inbound_.size(), LimitKind::PendingIncoming)) return refused;
  std::optional<Multiaddr> ip = remote_ip(send_back_addr);
  // Without a remote IP, as for a relayed connection, only the overall pending limit applies.
  if (ip) {
    auto same_ip = pending_inbound_per_ip_.find(*ip);
    const std::size_t count = same_ip == pending_inbound_per_ip_.end() ? 0 : same_ip->second;
    if (auto refused = check(limits_.pending_incoming_per_ip, count, LimitKind::PendingIncomingPerIp)) return refused;
    ++pending_inbound_per_ip_[*ip];
  }
  // The IP is stored with the id because the later release is given the id alone and must lower
  // the same counter.
  pending_inbound_.insert_or_assign(id, std::move(ip));
  return std::nullopt;
}

void ConnectionLimits::forget_pending_inbound(ConnectionId id) {
  auto found = pending_inbound_.find(id);
  // An id that was refused or already released is not here, so a repeated call cannot lower a
  // counter twice.
  if (found == pending_inbound_.end()) return;
  if (found->second) {
    auto same_ip = pending_inbound_per_ip_.find(*found->second);
    // The lookup needs no check: a stored IP was counted on admission, and its counter is erased
    // only at zero. Erasing it then keeps the map to addresses that have pending connections.
    if (--same_ip->second == 0) pending_inbound_per_ip_.erase(same_ip);
  }
  pending_inbound_.erase(found);
}

ConnectionLimits::Admission ConnectionLimits::handle_pending_outbound_connection(ConnectionId id) {
  if (auto refused = check(limits_.pending_outgoing, pending_outbound_.size(), LimitKind::PendingOutgoing)) {
    return refused;
  }
  pending_outbound_.insert(id);
  return std::nullopt;
}

// Changes nothing, and the order of checks picks the refusal reported: direction, then peer, then
// total. With a per-peer limit of 1 and a total limit of 5, a peer holding one of five connections
// is refused as EstablishedPerPeer.
ConnectionLimits::Admission ConnectionLimits::check_established(const Ids& same_direction,
                                                                std::optional<std::uint32_t> direction_limit,
                                                                LimitKind direction_kind, const PeerId& peer) const {
  if (auto refused = check(direction_limit, same_direction.size(), direction_kind)) return refused;
  if (auto refused = check(limits_.established_per_peer, established_with(peer), LimitKind::EstablishedPerPeer)) {
    return refused;
  }
  // The total is summed from the two direction sets, so there is no third count to keep in step.
  return check(limits_.established_total, established_inbound_.size() + established_outbound_.size(),
               LimitKind::EstablishedTotal);
}

ConnectionLimits::Admission ConnectionLimits::handle_established_inbound_connection(ConnectionId id,
                                                                                    const PeerId& peer) {
  // Released before the check, so the pending slot is free even when the established connection is
  // refused.
  forget_pending_inbound(id);
  return check_established(established_inbound_, limits_.established_incoming, LimitKind::EstablishedIncoming, peer);
}

ConnectionLimits::Admission ConnectionLimits::handle_established_outbound_connection(ConnectionId id,
                                                                                     const PeerId& peer) {
  // Erasing an id that is not in the set does nothing, so a DialFailure for the same id afterwards
  // is harmless.
  pending_outbound_.erase(id);
  return check_established(established_outbound_, limits_.established_outgoing, LimitKind::EstablishedOutgoing, peer);
}

void ConnectionLimits::on_swarm_event(const FromSwarm& event) {
  if (const auto* e = event.get<FromSwarm::ConnectionEstablished>()) {
    // A non-null dialer() means this side opened the connection, which files the id under
    // outbound.
    on_connection_established(e->connection_id, e->peer_id, e->endpoint.dialer() != nullptr);
  } else if (const auto* e = event.get<FromSwarm::ConnectionClosed>()) {
    on_connection_closed(e->connection_id, e->peer_id);
  } else if (const auto* e = event.get<FromSwarm::DialFailure>()) {
    pending_outbound_.erase(e->connection_id);
  } else if (const auto* e = event.get<FromSwarm::ListenFailure>()) {
    forget_pending_inbound(e->connection_id);
  }
}

void ConnectionLimits::on_connection_established(ConnectionId id, const PeerId& peer, bool dialer) {
  (dialer ? established_outbound_ : established_inbound_).insert(id);
  established_per_peer_[peer].insert(id);
}

void ConnectionLimits::on_connection_closed(ConnectionId id, const PeerId& peer) {
  // The direction is not passed in, so the id is erased from both sets; the one that lacks it is
  // unaffected.
  established_inbound_.erase(id);
  established_outbound_.erase(id);
  auto found = established_per_peer_.find(peer);
  if (found == established_per_peer_.end()) return;
  found->second.erase(id);
  // Dropping the emptied set keeps the map to peers that still have a connection.
  if (found->second.empty()) established_per_peer_.erase(found);
}

std::size_t ConnectionLimits::established_with(const PeerId& peer) const {
  // Uses find, as operator[] would add an empty entry for each peer asked about and cannot be
  // called in a const method.
  auto found = established_per_peer_.find(peer);
  return found == established_per_peer_.end() ? 0 : found->second.size();
}

}  // namespace corvetail::p2p
