#pragma once
// The reach of an address: through a relay, on this machine, on a local network, or public.
#include <cstdint>

#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::p2p {

enum class AddressScope : std::uint8_t { Relayed = 0, Loopback = 1, Private = 2, Public = 3 };

/// Relayed when any component is /p2p-circuit; otherwise decided by the first ip4 or ip6
/// component (public when there is none, as for a DNS name). An IPv4-mapped IPv6 address
/// is judged by the IPv4 address inside it, so a peer cannot pass a loopback or LAN target
/// off as public by wrapping it.
AddressScope classify_multiaddr(const Multiaddr& address);

}  // namespace corvetail::p2p
