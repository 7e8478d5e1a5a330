#pragma once
// Turning an announcement that gives only a host and a port range into peer-to-peer
// addresses: the host's IPv4 address, the open ports of the range, the node's own health
// endpoint (known by its peer id), and the ports that answer the multistream-select header,
// best candidates first. Anyone may announce, so the range is bounded: one of more than 2,768
// ports (the width of the nodes' own range 30000-32767) is not looked at, and of any other
// only the ports the probe gate grants are tried (the first few of the range).
//
//   auto candidates = probe_announced_node_blocking("node.example", "30000-30007", peer_text, ticket);
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/net_discovery/probe_gate.hpp"
#include "p2p/core/future.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::app::net_discovery {

inline constexpr std::uint32_t kMaxProbedPorts = 2768;

/// "first-last", each a decimal from 0 to 65535 (one leading "+" allowed); none otherwise.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_port_range(const std::string& text);

/// The ports in the order they are tried for multistream: by distance from the health port
/// (ascending among equals), or ascending when there is none; the health port itself left out.
std::vector<std::uint16_t> candidate_order(std::vector<std::uint16_t> open, std::optional<std::uint16_t> health);

/// Blocks for seconds; the empty list when nothing was identified, and at once when the
/// ticket's stop signal is raised.
std::vector<p2p::Multiaddr> probe_announced_node_blocking(const std::string& host, const std::string& port_range,
                                                          const std::string& peer_id, ProbeGate::Ticket& ticket);

/// The same on the blocking-work pool; the ticket is held until the probe ends.
p2p::BoxFuture<std::vector<p2p::Multiaddr>> probe_announced_node(ProbeGate::Ticket ticket, std::string host,
                                                                 std::string port_range, std::string peer_id);

}  // namespace corvetail::app::net_discovery
