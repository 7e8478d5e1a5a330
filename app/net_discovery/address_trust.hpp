#pragma once
// Which announced or saved addresses of a peer the node may dial, and in which order. Relayed
// addresses ("…/p2p/<relay>/p2p-circuit/p2p/<peer>") are taken only through relays the node
// trusts (bootstrap and relay nodes announced on Nostr): anyone may announce an address, and
// a relay of the announcer's choosing would otherwise carry the node's traffic.
//
//   if (circuit_relay_trusted(text, trusted)) dial(text);
//   for (auto& address : filter_dialable_addrs(texts, trusted)) dial(address);
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::app::net_discovery {

/// True for a direct address (no "/p2p-circuit"); for a relayed one, true only when it parses
/// and the peer of the last "/p2p" before its first circuit is in `trusted`.
bool circuit_relay_trusted(std::string_view text, const std::set<p2p::PeerId>& trusted);

/// The peer of the first "/p2p" component (the relay's, for a relayed address), the text
/// trimmed of white space first.
std::optional<p2p::PeerId> peer_id_of_addr(std::string_view text);

/// The addresses that parse, LAN ones first, then public direct ones, then relayed ones through
/// trusted relays, each group in the given order; loopback, unspecified and link-local ones and
/// relayed ones through other relays are left out.
std::vector<p2p::Multiaddr> filter_dialable_addrs(std::span<const std::string> texts,
                                                  const std::set<p2p::PeerId>& trusted);

/// "/ip4/<ip>/tcp/<port>/p2p/<peer>" for each port, in order; texts that do not parse (a peer
/// text that is no peer id) are left out.
std::vector<p2p::Multiaddr> tcp_dial_addresses(std::string_view ip, std::string_view peer,
                                               std::span<const std::uint16_t> ports);

}  // namespace corvetail::app::net_discovery
