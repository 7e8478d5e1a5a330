#pragma once
// A relayed address split at its "/p2p-circuit" component: the relay's side (its address and
// peer id) and the destination's side. Both listening and dialing through a relay start here.
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "p2p/core/transport_types.hpp"
#include "p2p/protocols/relay/relay_errors.hpp"

namespace corvetail::p2p::relay::client {

/// The relay client transport's own failures; each prints a fixed text. A failed circuit keeps
/// the relay's reason as its cause: the text stays general, but whoever picks the next relay
/// can still tell a full relay from a missing reservation.
struct TransportFailure {
  enum class Kind {
    NoRelayPeerId,
    NoRelayAddress,
    NoDestinationPeerId,
    BehaviourUnreachable,
    BehaviourCanceled,
    NestedCircuit,
    MalformedAddress,
    ReservationFailed,
    ConnectFailed,
  };
  // Implicit: every case but a failed circuit is just its kind.
  TransportFailure(Kind kind) : kind(kind) {}
  static TransportFailure connect_failed(ConnectError cause) {
    TransportFailure failure(Kind::ConnectFailed);
    failure.cause = std::move(cause);
    return failure;
  }

  Kind kind;
  std::optional<ConnectError> cause;  // with ConnectFailed
  std::string to_string() const;
};

using ClientTransportError = TransportError<TransportFailure>;

/// The transport's error for a failure of the client's own, without a cause.
inline ClientTransportError transport_failure(TransportFailure::Kind kind) {
  return ClientTransportError::other({kind});
}

struct RelayedAddressParts {
  std::optional<PeerId> relay_peer_id;
  std::optional<Multiaddr> relay_addr;
  std::optional<PeerId> dst_peer_id;
  std::optional<Multiaddr> dst_addr;
};

/// Refuses (not-supported) an address without "/p2p-circuit"; fails on a second circuit
/// component or a second peer id on one side.
tl::expected<RelayedAddressParts, ClientTransportError> split_relayed_address(const Multiaddr& address);

}  // namespace corvetail::p2p::relay::client
