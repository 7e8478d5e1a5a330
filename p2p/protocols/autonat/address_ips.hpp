#pragma once
// The IP side of addresses: which IP an address names, and whether it is a global one, that is
// one a peer on the internet could have seen (neither private, loopback, link-local, shared,
// documentation nor reserved).
#include <optional>

#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::p2p::autonat {

/// Only the first component counts; an address that does not begin with an IP is not global.
bool is_global_ip(const Multiaddr& address);

bool is_ip(const Protocol& component);

/// The first ip4 or ip6 component anywhere in the address.
std::optional<Protocol> first_ip(const Multiaddr& address);

}  // namespace corvetail::p2p::autonat
