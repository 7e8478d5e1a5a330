#pragma once
// The established connections of every peer as a request-response behaviour tracks them, with
// the requests each connection owes an answer to or awaits one on. It knows nothing of the
// protocol, so it is compiled once for every protocol.
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "p2p/core/transport_types.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/swarm/connection_id.hpp"

namespace corvetail::p2p::request_response {

struct ConnectionEntry {
  ConnectionId id;
  std::optional<Multiaddr> remote_address;  // the dialled address; none for an accepted connection
  std::unordered_set<std::uint64_t> pending_outbound_responses;  // OutboundRequestId values
  std::unordered_set<std::uint64_t> pending_inbound_responses;   // InboundRequestId values
};

class ConnectionBook {
 public:
  ConnectionEntry& add(const PeerId& peer, ConnectionId id, std::optional<Multiaddr> remote_address);

  /// The connection a new request to the peer goes over, spread by the request id; nullptr
  /// when the peer has none.
  ConnectionEntry* pick(const PeerId& peer, std::uint64_t request_id);
  ConnectionEntry* find(const PeerId& peer, ConnectionId connection);
  bool knows_peer(const PeerId& peer) const { return connected_.contains(peer); }

  /// Takes the id out of the connection's set; false when the connection or the id is unknown.
  bool take(const PeerId& peer, ConnectionId connection, std::uint64_t id, bool outbound);

  /// Forgets the connection and hands back what it owed and awaited; nothing when unknown.
  std::optional<ConnectionEntry> remove(const PeerId& peer, ConnectionId connection);
  /// The same for a connection whose peer the caller does not know.
  std::optional<std::pair<PeerId, ConnectionEntry>> remove_anywhere(ConnectionId connection);

  /// The dialled address now follows the connection's new endpoint; false when unknown.
  bool change_address(const PeerId& peer, ConnectionId connection, const ConnectedPoint& new_endpoint);

  /// The addresses this node dialled for the peer's current connections.
  std::vector<Multiaddr> dialled_addresses(const PeerId& peer) const;

 private:
  std::map<PeerId, std::vector<ConnectionEntry>> connected_;  // lists never empty
};

}  // namespace corvetail::p2p::request_response
