#include "p2p/swarm/pool_types.hpp"

#include "p2p/core/spawn.hpp"

namespace corvetail::p2p {

SwarmConfig SwarmConfig::with_runtime_executor(asio::io_context& io) {
  return with_executor([&io](BoxFuture<void> task) { spawn(io, std::move(task)); }, asio_timer_source(io));
}

SwarmConfig SwarmConfig::with_executor(Executor executor, std::shared_ptr<TimerSource> timers) {
  SwarmConfig config;
  config.executor = std::move(executor);
  config.timers = std::move(timers);
  return config;
}

const Multiaddr& remote_address(const ConnectionEndpoint& endpoint) {
  if (const auto* dialer = endpoint.dialer()) return dialer->address;
  return endpoint.listener()->send_back_addr;
}

ConnectionEndpoint with_remote_address(const ConnectionEndpoint& endpoint, Multiaddr address) {
  if (const auto* dialer = endpoint.dialer()) {
    return ConnectedPoint::Dialer{std::move(address), dialer->role_override, dialer->port_use};
  }
  return ConnectedPoint::Listener{endpoint.listener()->local_addr, std::move(address)};
}

std::string error_chain_text(const TransportError<IoError>& error) {
  std::string text = ": " + error.to_string();
  if (!error.is_not_supported()) text += ": " + error.error().to_string();
  return text;
}

}  // namespace corvetail::p2p
