#pragma once
// Finding the HTTP API of a node known only by its host: four well-known ports first, then the
// high range 30000-32767, whose open ports are asked in turn. The API port is the one whose
// "GET /health" answer holds "200 OK" and the expected text (the peer id of the node looked
// for); then a port that accepts a WebSocket upgrade is looked for beside it. Anyone may name
// the host, so only the ports the probe gate grants are tried: the four well-known ones and
// the first few of the range. Only IPv4 addresses are looked at (the gate judges no other).
//
//   auto found = scan_port_range_blocking("203.0.113.7", peer_text, ticket);   // on the blocking pool
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/net_discovery/probe_gate.hpp"
#include "app/net_discovery/tcp_exchange.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::app::net_discovery {

struct PortScanResult {
  std::uint16_t api_port = 0;
  std::optional<std::uint16_t> ws_port;
  bool operator==(const PortScanResult&) const = default;
};

/// Whether the health exchange on the port succeeds within 3 s.
bool probe_api_health(const HostAddress& host, const std::string& host_text, std::uint16_t port,
                      const std::string& expected, const StopSignal& stop);
/// The first of `ports`, other than `skip`, that answers the upgrade with "101" within 3 s.
std::optional<std::uint16_t> find_websocket_port(const HostAddress& host, const std::string& host_text,
                                                 std::span<const std::uint16_t> ports, std::uint16_t skip,
                                                 const StopSignal& stop);

/// Blocks for up to tens of seconds; none when no port qualifies, the host does not resolve
/// or the ticket's stop signal is raised.
std::optional<PortScanResult> scan_port_range_blocking(const std::string& host, const std::string& expected,
                                                       ProbeGate::Ticket& ticket);

/// The same on the blocking-work pool; the ticket is held until the scan ends.
p2p::BoxFuture<std::optional<PortScanResult>> scan_port_range(ProbeGate::Ticket ticket, std::string host,
                                                              std::string expected);

}  // namespace corvetail::app::net_discovery
