#pragma once
// The reach of an address: through a relay, on this machine, on a local network, or public.
#include <cstddef>
#include <cstdint>

#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::p2p {

enum class AddressScope : std::uint8_t { Relayed = 0, Loopback = 1, Private = 2, Public = 3 };

/// Relayed when any component is /p2p-circuit; otherwise decided by the first ip4 or ip6
/// component (public when there is none, as for a DNS name). An IPv4-mapped IPv6 address
/// is judged by the IPv4 address inside it, so a peer cannot pass a loopback or LAN target
/// off as public by wrapping it.
AddressScope classify_multiaddr(const Multiaddr& address);

/// How many network components (ip4, ip6, dns, dns4, dns6, dnsaddr) the address holds. A
/// dialable address holds one: what it is checked by is what a transport connects to. One
/// that holds two (/ip4/A/tcp/1/ip4/B/tcp/2) names two targets, and a rule that looked at one
/// while a transport dialled the other would be no rule. A circuit address holds one too, its
/// relay's (…/p2p/<relay>/p2p-circuit/p2p/<peer>).
std::size_t network_parts(const Multiaddr& address);

}  // namespace corvetail::p2p
