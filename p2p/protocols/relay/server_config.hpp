#pragma once
// The relay server's limits. The server never runs as an open relay: every reservation and
// circuit request passes the rate limiters, and every circuit has a byte cap and a duration.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "p2p/protocols/relay/rate_limiter.hpp"

namespace corvetail::p2p::relay::server {

struct Config {
  std::vector<std::unique_ptr<RateLimiter>> reservation_rate_limiters;
  std::vector<std::unique_ptr<RateLimiter>> circuit_rate_limiters;
  Duration reservation_duration = std::chrono::hours(1);
  Duration max_circuit_duration = std::chrono::minutes(2);
  std::size_t max_reservations = 100000;
  std::size_t max_reservations_per_peer = 100;
  std::size_t max_circuits = 100000;
  std::size_t max_circuits_per_peer = 100;
  std::uint64_t max_circuit_bytes = 16 * 1024 * 1024;  // over both directions; 0 is no cap
};

/// The rate limits a relay keeps for reservations and circuits alike.
struct RateLimits {
  RateLimiterConfig per_peer{30, std::chrono::seconds(120)};
  RateLimiterConfig per_ip{60, std::chrono::seconds(60)};
};

/// The built-in limits: per-peer then per-IP limiters on both lists.
Config default_config(const RateLimits& limits = {});
/// What a node runs with: the built-in limits with day-long reservations and circuits.
Config node_config(const RateLimits& limits = {});

}  // namespace corvetail::p2p::relay::server
