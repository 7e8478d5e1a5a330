#pragma once
// The settings of the reachability behaviour, client and server side. The defaults are the
// node's values.
#include <chrono>
#include <cstddef>

#include "p2p/core/timer.hpp"

namespace corvetail::p2p::autonat {

struct Config {
  Duration timeout = std::chrono::seconds(30);            // time limit of one probe exchange
  Duration boot_delay = std::chrono::seconds(10);         // from construction to the first probe
  Duration refresh_interval = std::chrono::seconds(60);   // probe interval at full confidence
  Duration retry_interval = std::chrono::seconds(30);     // probe interval otherwise
  Duration throttle_server_period = std::chrono::seconds(90);  // a server is not asked again meanwhile
  Duration throttle_clients_period = std::chrono::seconds(1);  // window of the server's request throttle
  unsigned confidence_max = 3;
  std::size_t max_peer_addresses = 16;         // dialled back per request, at most
  std::size_t throttle_clients_global_max = 30;  // accepted requests per window, all clients
  std::size_t throttle_clients_peer_max = 3;     // accepted requests per window, one client
  bool use_connected = true;    // connected peers may serve probes
  bool only_global_ips = true;  // only connections from global IPs qualify (as servers and askers)
  /// Probe one candidate at a time, ignore the swarm's candidates, and distrust answers naming
  /// an address not asked for or the server's own IP.
  bool strict_probing = false;
};

}  // namespace corvetail::p2p::autonat
