#pragma once
// The tuning record and the switches from which the main swarm is built. The desktop
// start-up passes the default profile and `desktop_node_flags()`.
#include <chrono>
#include <cstdint>

namespace corvetail::core {

enum class NetworkChangeMode : std::uint8_t {
  Ignore = 0,      // network changes are ignored
  RedialOnly = 1,  // abort stale dials and redial priority peers
  Purge = 2,       // as RedialOnly, and close connections of older network generations
};

struct SwarmProfile {
  std::chrono::nanoseconds idle_connection_timeout = std::chrono::seconds(600);
  std::chrono::nanoseconds quic_keep_alive_interval = std::chrono::seconds(5);
  std::chrono::nanoseconds quic_max_idle_timeout = std::chrono::seconds(90);
  std::chrono::nanoseconds quic_handshake_timeout = std::chrono::seconds(5);
  std::chrono::nanoseconds ping_interval = std::chrono::seconds(15);
  std::chrono::nanoseconds ping_timeout = std::chrono::seconds(20);
  std::chrono::nanoseconds identify_interval = std::chrono::seconds(60);
  std::chrono::nanoseconds kad_bootstrap_interval = std::chrono::seconds(300);
  std::uint32_t max_pending_outgoing = 32;
  std::uint32_t priority_reserve = 0;
  bool kad_server_mode = true;
  bool kad_periodic_jobs = true;
  NetworkChangeMode network_change_mode = NetworkChangeMode::RedialOnly;

  bool operator==(const SwarmProfile&) const = default;
};

struct NodeFlags {
  bool relay_server = false;
  bool nerve_sync = false;
  bool lethe_query = false;
  bool autonat_skip_candidates = false;
  bool recon = false;
  bool store_server = false;
  bool public_addressing = false;

  bool operator==(const NodeFlags&) const = default;
};

/// The switches of the desktop program: Lethe queries and reconciliation only.
NodeFlags desktop_node_flags();

/// QUIC takes its idle timeout in whole milliseconds as a 32-bit number; longer
/// durations saturate rather than wrap to a short timeout.
std::uint32_t quic_idle_timeout_millis(std::chrono::nanoseconds timeout);

}  // namespace corvetail::core
