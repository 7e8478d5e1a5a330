#include "p2p/protocols/relay/server_config.hpp"

namespace corvetail::p2p::relay::server {
namespace {

std::vector<std::unique_ptr<RateLimiter>> limiters(const RateLimits& limits) {
  std::vector<std::unique_ptr<RateLimiter>> out;
  out.push_back(per_peer_limiter(limits.per_peer));
  out.push_back(per_ip_limiter(limits.per_ip));
  return out;
}

}  // namespace

Config default_config(const RateLimits& limits) {
  Config config;
  config.reservation_rate_limiters = limiters(limits);
  config.circuit_rate_limiters = limiters(limits);
  return config;
}

Config node_config(const RateLimits& limits) {
  Config config = default_config(limits);
  config.reservation_duration = std::chrono::hours(24);
  config.max_circuit_duration = std::chrono::hours(24);
  return config;
}

}  // namespace corvetail::p2p::relay::server
