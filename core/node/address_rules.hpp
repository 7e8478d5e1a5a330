#pragma once
// The rules built on the scope of a multiaddress (p2p/swarm/address_scope.hpp): which of our
// addresses each peer hears over identify, which addresses Kademlia hands out and takes in,
// and which addresses may be dialled at all.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::core {

/// What identify keeps per connection for `identify_address_filter`.
struct IdentifyAddressContext {
  p2p::Multiaddr remote_address;  // without a trailing /p2p component
  bool relayed = false;           // the connection itself runs through a relay
  bool sibling = false;           // the peer is a device of our own account
};

/// True when `address` may be announced over identify on the connection of `context`.
bool identify_address_filter(const p2p::Multiaddr& address, const IdentifyAddressContext& context);

/// Kademlia hands out only our relayed addresses.
bool kad_address_filter(const p2p::Multiaddr& address);

/// True when the text holds a loopback, link-local, unique-local, Teredo or 6to4 IPv6 prefix.
bool is_special_ipv6_text(std::string_view text);

/// A public address that is none of the special IPv6 kinds.
bool is_public_dialable(const p2p::Multiaddr& address);

/// Nothing when the peer does not speak our Kademlia protocol; otherwise its announced
/// listen addresses that are publicly dialable, in their order (possibly none).
std::optional<std::vector<p2p::Multiaddr>> kad_candidate_addresses(std::span<const std::string> protocols,
                                                                   std::span<const p2p::Multiaddr> listen_addresses);

/// An address on a local network: one network part, and it is a private IPv4 address
/// (10/8, 172.16/12, 192.168/16). Read from the parsed address, not its text, so it judges
/// what a transport would dial.
bool is_lan_target(const p2p::Multiaddr& address);

/// Whether the node may dial `address`. An address with more than one network part (ip4, ip6,
/// dns…) never passes; loopback IPv4 passes only while the environment variable
/// CORVENODE_ALLOW_LOOPBACK is present; IPv6 is not dialled.
bool accept_dial_address(const p2p::Multiaddr& address);

}  // namespace corvetail::core
