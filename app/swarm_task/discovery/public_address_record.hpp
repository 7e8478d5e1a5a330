#pragma once
// Public addresses made from the node's own listen addresses once its public IP is known. A node
// behind a router listens on private addresses; peers outside reach it at its public IP through
// the router's port mappings, on the same transport and port. Each such candidate is recorded as
// a confirmed external address of the swarm, which tells every behaviour about it.
//
//   note_public_address(port, "203.0.113.7", listen_address);   // /ip4/192.168.1.5/tcp/4001
//                                                                // -> /ip4/203.0.113.7/tcp/4001
#include <string>
#include <string_view>
#include <vector>

#include "app/swarm_task/swarm_port.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::app::swarm_task {

/// The candidate texts that `ip` makes of a private (or unspecified) IPv4 listen address: one for
/// its TCP port, one for a QUIC port; whatever follows the port is kept. None for a public or an
/// IPv6 listen address.
std::vector<std::string> public_address_candidates(std::string_view ip, std::string_view listen_address);

/// Records the text as a confirmed external address unless the swarm holds it already; a text
/// that does not parse is dropped without a word.
void add_public_address(SwarmPort& swarm, const std::string& text);

/// Every candidate of `listen_address`, recorded.
void note_public_address(SwarmPort& swarm, const std::string& ip, const p2p::Multiaddr& listen_address);

}  // namespace corvetail::app::swarm_task
