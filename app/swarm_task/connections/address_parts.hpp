#pragma once
// The host, transport and port of a multiaddress, to compare an address a peer observed with the
// node's own listening ports.
#include <cstdint>
#include <optional>
#include <string>

#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::app::swarm_task {

struct AddressParts {
  std::string host;       // dotted IPv4 or standard IPv6 text
  std::string transport;  // "tcp" or "udp"
  std::uint16_t port = 0;
  bool operator==(const AddressParts&) const = default;
};

/// The last IP host and the last TCP or UDP port of the address; none unless both are there
/// (a DNS host names no host here).
std::optional<AddressParts> address_host_port(const p2p::Multiaddr& address);

}  // namespace corvetail::app::swarm_task
