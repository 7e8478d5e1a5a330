/*
 * Assembles the swarm from the inside out and gates its connections. `build_store_swarm` stacks
 * the direct TCP pipeline under DNS, joins it with a relayed pipeline, and hands the relay
 * client's other half to `StoreBehaviour`. From then on the behaviour asks the connection limits
 * first and its two members only when they agree, while swarm events go to both sides so that the
 * limits' counts follow the connections.
 */
#include "core/node/store_swarm.hpp"

#include <spdlog/spdlog.h>

#include "core/node/dial_filter_transport.hpp"
#include "p2p/core/program_fault.hpp"
#include "p2p/protocols/relay/client/client_transport.hpp"
#include "p2p/transports/dns/cares_resolver.hpp"
#include "p2p/transports/dns/transport.hpp"
#include "p2p/transports/pipeline/connection_pipelines.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"

namespace corvetail::core {
namespace {

using Denied = p2p::ConnectionDenied;


// The direct and the relayed pipeline each take a configuration made here from the same keypair,
// so a store node sees one identity on either route.
p2p::noise::Config noise_config(const p2p::Keypair& keypair) {
  auto noise = p2p::noise::Config::create(keypair);
  // Signing the Noise static key with an Ed25519 identity cannot fail.
  if (!noise) p2p::program_fault("valid keypair for noise");
  return std::move(*noise);
}

// The cap holds for each connection by itself, not for the swarm as a whole.
p2p::yamux::Config yamux_config() {
  p2p::yamux::Config yamux;
  yamux.set_max_num_streams(kStoreSwarmMaxStreams);
  return yamux;
}

p2p::SwarmTransport direct_stack(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                                 const p2p::Keypair& keypair, const p2p::PnetKey& network_key, bool skip_dial_filter) {
  p2p::TcpPipelineConfig config{network_key, noise_config(keypair), yamux_config(), p2p::TcpConfig::node_default()};
  auto tcp = p2p::make_tcp_pipeline(io, std::move(timers), std::move(config));
  // The filter sits beneath DNS, so it judges addresses already resolved; placed above, it would
  // have only a host name to go by.
  if (!skip_dial_filter) tcp = dial_filter_transport(std::move(tcp));
  return p2p::direct_transports(std::move(tcp), std::nullopt);
}

std::shared_ptr<p2p::DnsLookupService> store_resolver(asio::io_context& io) {
  auto system = p2p::system_resolver(io);
  if (system) return *system;
  // Falling back keeps the swarm buildable on a host whose DNS settings cannot be read; from then
  // on the names it looks up go to a public resolver.
  spdlog::warn("[STORE] DNS del sistema no utilizable ({}); se usa uno público", system.error().to_string());
  return p2p::explicit_resolver(io, p2p::public_resolver_config());
}

}  // namespace

p2p::ConnectionLimitsConfig store_swarm_limits() {
  p2p::ConnectionLimitsConfig limits;
  limits.pending_incoming = 0;
  // A dial counts here until it completes and then among the established ones. The two caps are
  // apart, so a dial may start while 32 connections are open and be refused once it succeeds.
  limits.pending_outgoing = 16;
  limits.established_incoming = 0;
  limits.established_outgoing = 32;
  return limits;
}

// Under `store_swarm_limits` the first check refuses an inbound connection at once; the members
// are asked only if those limits are raised.
tl::expected<void, Denied> StoreBehaviour::handle_pending_inbound_connection(p2p::ConnectionId id,
                                                                             const p2p::Multiaddr& local_addr,
                                                                             const p2p::Multiaddr& send_back_addr) {
  if (auto refusal = limits_.handle_pending_inbound_connection(id, send_back_addr)) {
    return tl::unexpected(refusal->into_denied());
  }
  return members_.handle_pending_inbound_connection(id, local_addr, send_back_addr);
}

tl::expected<std::vector<p2p::Multiaddr>, Denied> StoreBehaviour::handle_pending_outbound_connection(
    p2p::ConnectionId id, const std::optional<p2p::PeerId>& peer, std::span<const p2p::Multiaddr> addresses,
    p2p::Endpoint role) {
  if (auto refusal = limits_.handle_pending_outbound_connection(id)) return tl::unexpected(refusal->into_denied());
  // The addresses the members give go back to the swarm as they are; a dial over the limit never
  // reaches them.
  return members_.handle_pending_outbound_connection(id, peer, addresses, role);
}

tl::expected<StoreBehaviour::Handler, Denied> StoreBehaviour::handle_established_inbound_connection(
    p2p::ConnectionId id, const p2p::PeerId& peer, const p2p::Multiaddr& local_addr,
    const p2p::Multiaddr& send_back_addr) {
  auto refusal = limits_.handle_established_inbound_connection(id, peer);
  if (refusal) return tl::unexpected(refusal->into_denied());
  return members_.handle_established_inbound_connection(id, peer, local_addr, send_back_addr);
}

tl::expected<StoreBehaviour::Handler, Denied> StoreBehaviour::handle_established_outbound_connection(
    p2p::ConnectionId id, const p2p::PeerId& peer, const p2p::Multiaddr& address, p2p::Endpoint role,
    p2p::PortUse port_use) {
  // Needed although the dial passed a check when it began: others may have completed since, and
  // this is the cap on open connections. It also comes before the members create a handler for the
  // connection.
  auto refusal = limits_.handle_established_outbound_connection(id, peer);
  if (refusal) return tl::unexpected(refusal->into_denied());
  return members_.handle_established_outbound_connection(id, peer, address, role, port_use);
}

// Both need the event: the limits learn from it that a connection closed or a dial failed, and
// without it a finished connection would keep its place among the 32.
void StoreBehaviour::on_swarm_event(const p2p::FromSwarm& event) {
  members_.on_swarm_event(event);
  limits_.on_swarm_event(event);
}

// `Handler` is the members' composed type, and the limits have no handler, so these events concern
// the members alone.
void StoreBehaviour::on_connection_handler_event(const p2p::PeerId& peer, p2p::ConnectionId id,
                                                 Handler::ToBehaviour event) {
  members_.on_connection_handler_event(peer, id, std::move(event));
}

Result<std::unique_ptr<StoreSwarm>> build_store_swarm(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                                                      const p2p::Keypair& keypair, const p2p::PnetKey& network_key,
                                                      bool skip_dial_filter) {
  auto direct = direct_stack(io, timers, keypair, network_key, skip_dial_filter);
  auto dns = p2p::box_transport(p2p::make_dns_transport(std::move(direct), store_resolver(io)));
  // Derived from the key Noise signs with, as remote peers check that the identity proved in the
  // handshake is the one they know this swarm by.
  const auto local_peer = p2p::PeerId::from_public_key(keypair.public_key());
  // The two halves belong together: the transport asks for circuits and the behaviour carries them
  // out over the connection to the relay. Both must end up in the same swarm, or relayed dials go
  // nowhere.
  auto relay = p2p::relay::client::new_client(local_peer, timers);
  // A circuit is a bare byte stream through the relay, so it gets its own Noise and yamux from end
  // to end. The network key is not passed here, unlike in the direct pipeline.
  auto relayed = p2p::relayed_pipeline(
      p2p::TransportBox<p2p::StreamBox, p2p::relay::client::TransportFailure>(std::move(relay.transport)),
      noise_config(keypair), yamux_config());
  auto transport = p2p::swarm_transport(std::move(relayed), std::move(dns), timers);

  // The name is dereferenced without a check, which rests on the literal beginning with "/", as a
  // stream protocol name must.
  StoreClientMember store(StoreCodec{},
                          {{*p2p::StreamProtocol::try_from_owned("/crvt3/store/1.0.0"),
                            p2p::request_response::ProtocolSupport::Outbound}},
                          {std::chrono::seconds(60), 8}, timers);
  StoreBehaviour behaviour(std::move(relay.behaviour), std::move(store), p2p::ConnectionLimits(store_swarm_limits()));
  auto config = p2p::SwarmConfig::with_runtime_executor(io);
  config.idle_timeout = kStoreSwarmIdleTimeout;
  return std::make_unique<StoreSwarm>(std::move(transport), std::move(behaviour), local_peer, std::move(config));
}

}  // namespace corvetail::core
