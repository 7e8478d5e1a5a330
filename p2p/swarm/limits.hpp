#pragma once
// Connection limits of a swarm: how many connections may be pending and established, by
// direction, per peer and in total, and how many pending inbound ones one remote IP address may
// hold, so that one address cannot take every set-up slot. A connection that would go past a
// cap is refused.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "p2p/identity/peer_id.hpp"
#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/connection_id.hpp"

namespace corvetail::p2p {

enum class LimitKind {
  PendingIncoming,
  PendingIncomingPerIp,
  PendingOutgoing,
  EstablishedIncoming,
  EstablishedOutgoing,
  EstablishedPerPeer,
  EstablishedTotal,
};

/// The refusal: `limit` connections of `kind` are already there.
struct Exceeded {
  std::uint32_t limit;
  LimitKind kind;

  /// "connection limit exceeded: at most 64 pending incoming connections are allowed"
  std::string to_string() const;
  /// Exceeded { limit: 64, kind: PendingIncoming }
  std::string debug() const;
  /// The refusal as a behaviour hands it to the swarm.
  ConnectionDenied into_denied() const { return ConnectionDenied{Error{to_string()}}; }
  bool operator==(const Exceeded&) const = default;
};

/// Absent limits never refuse.
struct ConnectionLimitsConfig {
  std::optional<std::uint32_t> pending_incoming{};
  std::optional<std::uint32_t> pending_outgoing{};
  std::optional<std::uint32_t> established_incoming{};
  std::optional<std::uint32_t> established_outgoing{};
  std::optional<std::uint32_t> established_per_peer{};
  std::optional<std::uint32_t> established_total{};
  /// Counts direct connections by the remote's IP address; relayed ones are not counted.
  std::optional<std::uint32_t> pending_incoming_per_ip{};
};

class ConnectionLimits {
 public:
  using Admission = std::optional<Exceeded>;  // none: admitted

  explicit ConnectionLimits(ConnectionLimitsConfig limits) : limits_(limits) {}

  /// Admitted ids count as pending until they are established or fail.
  Admission handle_pending_inbound_connection(ConnectionId id, const Multiaddr& send_back_addr);
  Admission handle_pending_outbound_connection(ConnectionId id);
  /// The id leaves its pending set whatever the answer; it counts as established only from
  /// the swarm's report of the established connection.
  Admission handle_established_inbound_connection(ConnectionId id, const PeerId& peer);
  Admission handle_established_outbound_connection(ConnectionId id, const PeerId& peer);

  /// Established and closed connections, failed dials and inbound attempts free or take slots.
  void on_swarm_event(const FromSwarm& event);

  std::size_t established_with(const PeerId& peer) const;

 private:
  using Ids = std::unordered_set<ConnectionId>;

  void forget_pending_inbound(ConnectionId id);
  void on_connection_established(ConnectionId id, const PeerId& peer, bool dialer);
  void on_connection_closed(ConnectionId id, const PeerId& peer);

  Admission check_established(const Ids& same_direction, std::optional<std::uint32_t> direction_limit,
                              LimitKind direction_kind, const PeerId& peer) const;

  ConnectionLimitsConfig limits_;
  // Each pending inbound id with the remote IP it counts against (none for relayed ones).
  std::unordered_map<ConnectionId, std::optional<Multiaddr>> pending_inbound_;
  std::unordered_map<Multiaddr, std::uint32_t> pending_inbound_per_ip_;
  Ids pending_outbound_;
  Ids established_inbound_;
  Ids established_outbound_;
  std::unordered_map<PeerId, Ids> established_per_peer_;
};

}  // namespace corvetail::p2p
