#pragma once
// The remote IP address an inbound connection counts against, for the rules that share the
// set-up slots out between addresses.
#include <optional>

#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::p2p {

/// The remote IP address of a direct connection (`send_back_addr` cut to its first component:
/// "/ip4/10.0.0.1/tcp/4001" -> "/ip4/10.0.0.1"); none for a relayed connection, whose address
/// names the relay rather than the remote, and for an address that begins with no IP.
std::optional<Multiaddr> remote_ip(const Multiaddr& send_back_addr);

}  // namespace corvetail::p2p
