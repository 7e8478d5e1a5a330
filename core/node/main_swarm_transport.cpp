#include "core/node/main_swarm_transport.hpp"

#include "core/node/dial_filter_transport.hpp"
#include "p2p/core/program_fault.hpp"
#include "p2p/transports/dns/cares_resolver.hpp"
#include "p2p/transports/dns/transport.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"
#include "p2p/transports/quic/transport.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::core {

namespace {

p2p::SwarmTransport tcp_stack(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                              const p2p::Keypair& keypair, const p2p::PnetKey& network_key) {
  auto noise = p2p::noise::Config::create(keypair);
  // Signing the Noise static key with an Ed25519 identity cannot fail.
  if (!noise) p2p::program_fault("valid keypair for noise");
  p2p::yamux::Config yamux;
  yamux.set_max_num_streams(kMainSwarmMaxStreams);
  p2p::TcpPipelineConfig config{network_key, std::move(*noise), yamux, p2p::TcpConfig::node_default()};
  return p2p::make_tcp_pipeline(io, std::move(timers), std::move(config));
}

// None when no certificate could be made: the node then runs on TCP alone.
std::optional<p2p::SwarmTransport> quic_stack(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                                              const p2p::Keypair& keypair, const SwarmProfile& profile) {
  auto config = p2p::quic::Config::create(keypair);
  if (!config) {
    spdlog::error("[NET] QUIC unavailable: {}", config.error().message);
    return std::nullopt;
  }
  config->handshake_timeout = std::chrono::duration_cast<p2p::Duration>(profile.quic_handshake_timeout);
  config->max_idle_timeout = quic_idle_timeout_millis(profile.quic_max_idle_timeout);
  config->keep_alive_interval = std::chrono::duration_cast<p2p::Duration>(profile.quic_keep_alive_interval);
  p2p::TransportBox<p2p::quic::QuicOutput, p2p::quic::QuicError> quic =
      std::make_unique<p2p::quic::QuicTransport>(io, *config, std::move(timers));
  return p2p::box_muxer_output(std::move(quic));
}

}  // namespace

Result<p2p::SwarmTransport> build_main_transport(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                                                 const p2p::Keypair& keypair, const p2p::PnetKey& network_key,
                                                 const SwarmProfile& profile) {
  auto resolver = p2p::system_resolver(io);
  if (!resolver) return fail("system DNS configuration: " + resolver.error().to_string());
  auto direct = dial_filter_transport(p2p::direct_transports(tcp_stack(io, timers, keypair, network_key),
                                                             quic_stack(io, timers, keypair, profile)));
  auto dns = p2p::box_transport(p2p::make_dns_transport(std::move(direct), std::move(*resolver)));
  auto relayed = std::make_unique<p2p::DummyTransport<p2p::MuxedConnection, p2p::IoError>>();
  return p2p::swarm_transport(std::move(relayed), std::move(dns), std::move(timers));
}

}  // namespace corvetail::core
