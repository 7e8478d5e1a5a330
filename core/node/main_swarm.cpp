#include "core/node/main_swarm.hpp"

#include "core/node/census_timer.hpp"
#include "core/node/main_swarm_transport.hpp"
#include "core/node/subnet_census.hpp"
#include "p2p/protocols/relay/client/client_transport.hpp"

template class corvetail::p2p::Swarm<corvetail::core::NodeBehaviour>;

namespace corvetail::core {

namespace {

p2p::SwarmConfig main_swarm_config(asio::io_context& io, const SwarmProfile& profile) {
  p2p::SwarmConfig config = p2p::SwarmConfig::with_runtime_executor(io);
  config.command_buffer = 32;
  config.event_buffer = 7;
  config.max_negotiating_inbound = 128;
  config.upgrade_version_override = std::nullopt;
  config.dial_concurrency = kMainSwarmDialConcurrency;
  config.max_pending_incoming = kMainSwarmPendingIncoming;
  config.idle_timeout = std::chrono::duration_cast<p2p::Duration>(profile.idle_connection_timeout);
  return config;
}

}  // namespace

Result<std::unique_ptr<MainSwarm>> build_swarm_with_profile(const p2p::Keypair& keypair,
                                                            const std::optional<std::string>& agent_version,
                                                            const NodeFlags& flags, const SwarmProfile& profile,
                                                            const p2p::PnetKey& network_key, asio::io_context& io) {
  const p2p::PeerId local_peer = p2p::PeerId::from_public_key(keypair.public_key());
  auto timers = p2p::asio_timer_source(io);
  auto relay = p2p::relay::client::new_client(local_peer, timers);
  auto transport = build_main_transport(io, timers, keypair, network_key, std::move(relay.transport), profile);
  if (!transport) return tl::unexpected(transport.error());
  auto behaviour = build_node_behaviour(local_peer, keypair, flags, profile, agent_version, node_behaviour_runtime(io),
                                        std::move(relay.behaviour));
  if (!behaviour) return fail("node behaviour: " + behaviour.error().to_string());
  auto swarm = std::make_unique<MainSwarm>(std::move(*transport), std::move(*behaviour), local_peer,
                                           main_swarm_config(io, profile));
  census_local_subnets();
  start_census_timer(io, profile.network_change_mode);
  return swarm;
}

}  // namespace corvetail::core
