#pragma once
// QUIC addresses: /ip4|/ip6, /udp, /quic-v1, then only /p2p components (the last one counts).
// The draft form /quic is not supported.
#include <optional>

#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/transports/tcp/socket_address.hpp"

namespace corvetail::p2p::quic {

struct QuicAddress {
  SocketAddr socket;
  std::optional<PeerId> peer;
};

/// None when the address is not a QUIC address; `dialing` also refuses port 0 and 0.0.0.0 / ::.
std::optional<QuicAddress> multiaddr_to_socketaddr(const Multiaddr& address, bool dialing);
/// /ip4|/ip6/<ip>/udp/<port>/quic-v1
Multiaddr socketaddr_to_multiaddr(const SocketAddr& address);

}  // namespace corvetail::p2p::quic
