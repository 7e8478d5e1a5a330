#include "p2p/protocols/relay/client/relayed_address.hpp"

#include "p2p/protocols/relay/relay_reading.hpp"

namespace corvetail::p2p::relay::client {

std::string TransportFailure::to_string() const {
  switch (kind) {
    case Kind::NoRelayPeerId:
      return "Missing relay peer id.";
    case Kind::NoRelayAddress:
      return "Missing relay address.";
    case Kind::NoDestinationPeerId:
      return "Missing destination peer id.";
    case Kind::BehaviourUnreachable:
      // The dial waits for room, so a gone behaviour is the only way a send can fail.
      return "Failed to send message to relay behaviour: SendError { kind: Disconnected }";
    case Kind::BehaviourCanceled:
      return "Response from behaviour was canceled";
    case Kind::NestedCircuit:
      return "Address contains multiple circuit relay protocols (`p2p-circuit`) which is not supported.";
    case Kind::MalformedAddress:
      return "One of the provided multiaddresses is malformed.";
    case Kind::ReservationFailed:
      return "Failed to get Reservation.";
    case Kind::ConnectFailed:
      return "Failed to connect to destination.";
  }
  return {};
}

namespace {

struct Side {
  std::optional<PeerId>& peer;
  std::optional<Multiaddr>& address;
};

}  // namespace

tl::expected<RelayedAddressParts, ClientTransportError> split_relayed_address(const Multiaddr& address) {
  if (!is_relayed_addr(address)) return tl::unexpected(ClientTransportError::not_supported(address));
  RelayedAddressParts parts;
  bool destination_side = false;
  for (const Protocol& component : address) {
    Side side = destination_side ? Side{parts.dst_peer_id, parts.dst_addr} : Side{parts.relay_peer_id, parts.relay_addr};
    if (std::holds_alternative<proto::P2pCircuit>(component)) {
      if (destination_side) return tl::unexpected(transport_failure(TransportFailure::Kind::NestedCircuit));
      destination_side = true;
    } else if (const auto* p2p = std::get_if<proto::P2p>(&component)) {
      if (side.peer) return tl::unexpected(transport_failure(TransportFailure::Kind::MalformedAddress));
      side.peer = p2p->peer;
    } else {
      if (!side.address) side.address.emplace();
      side.address->push(component);
    }
  }
  return parts;
}

}  // namespace corvetail::p2p::relay::client
