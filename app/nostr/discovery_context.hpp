#pragma once
// What the handling of announcements works with: where it sends dials, what it records and
// shows, and the slow outside checks it may start (injected, so tests can stand in for the
// network). Copies share everything.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/net_discovery/port_scan.hpp"
#include "app/net_discovery/probe_gate.hpp"
#include "app/program/launch_args.hpp"
#include "app/runtime/http_get.hpp"
#include "app/state/network/connection_status.hpp"
#include "app/state/network/discovery_sets.hpp"
#include "app/state/network/nostr_cells.hpp"
#include "app/state/state.hpp"
#include "p2p/core/future.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::app::nostr {

/// The outside checks, each bounded in time by itself.
struct OutsideChecks {
  /// The Nerve answered "/health" (any body) within 5 s; the URL is the base, as announced.
  std::function<p2p::BoxFuture<bool>(std::string base_url)> nerve_alive;
  /// A scan or a probe runs under the ticket the gate gave it, which bounds what it tries.
  std::function<p2p::BoxFuture<std::optional<net_discovery::PortScanResult>>(
      net_discovery::ProbeGate::Ticket ticket, std::string host, std::string expected)>
      scan_ports;
  std::function<p2p::BoxFuture<std::vector<p2p::Multiaddr>>(net_discovery::ProbeGate::Ticket ticket, std::string host,
                                                             std::string range, std::string peer)>
      probe_node;
  /// Admits or refuses each scan or probe of a host.
  std::shared_ptr<net_discovery::ProbeGate> gate = net_discovery::probe_gate();
};

/// The real ones: HTTP with `http`, TCP from this machine. A Nerve node's health answer is read
/// into `relay_memory` when there is one.
OutsideChecks network_checks(std::shared_ptr<p2p::TimerSource> timers, HttpGetOptions http,
                             std::shared_ptr<core::RelayMemory> relay_memory);

struct DiscoveryContext {
  AppState state;
  EmitEvent emit;
  swarm_task::ConnectionStatusPtr network_status;
  std::shared_ptr<NostrStatusCell> nostr_status;
  /// The node's own peer id text: its own announcement is passed over.
  std::string own_peer_text;
  std::filesystem::path data_folder;
  DiscoverySets sets;
  OutsideChecks checks;
  /// Whole seconds since 1970 (0 before).
  std::function<std::int64_t()> unix_now;
  /// Runs a task of its own, not awaited.
  std::function<void(p2p::BoxFuture<void>)> spawn;
};

}  // namespace corvetail::app::nostr
