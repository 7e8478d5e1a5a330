#include "core/node/main_swarm_transport.hpp"

#include "core/node/dial_filter_transport.hpp"
#include "p2p/core/program_fault.hpp"
#include "p2p/protocols/relay/client/client_transport.hpp"
#include "p2p/transports/dns/cares_resolver.hpp"
#include "p2p/transports/dns/transport.hpp"
#include "p2p/transports/pipeline/connection_pipelines.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"
#include "p2p/transports/quic/transport.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::core {

namespace {

p2p::noise::Config noise_config(const p2p::Keypair& keypair) {
  auto noise = p2p::noise::Config::create(keypair);
  // Signing the Noise static key with an Ed25519 identity cannot fail.
  if (!noise) p2p::program_fault("valid keypair for noise");
  return std::move(*noise);
}

p2p::yamux::Config yamux_config() {
  p2p::yamux::Config yamux;
  yamux.set_max_num_streams(kMainSwarmMaxStreams);
  return yamux;
}

p2p::SwarmTransport tcp_stack(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                              const p2p::Keypair& keypair, const p2p::PnetKey& network_key) {
  p2p::TcpPipelineConfig config{network_key, noise_config(keypair), yamux_config(), p2p::TcpConfig::node_default()};
  return p2p::make_tcp_pipeline(io, std::move(timers), std::move(config));
}

using RelayTransport = p2p::TransportBox<p2p::StreamBox, p2p::relay::client::TransportFailure>;

p2p::SwarmTransport relayed_stack(std::unique_ptr<p2p::relay::client::ClientTransport> relay_client,
                                  const p2p::Keypair& keypair) {
  return p2p::relayed_pipeline(RelayTransport(std::move(relay_client)), noise_config(keypair), yamux_config());
}

// The errors as the stack nests them. Outermost: the set-up deadline over the choice between
// the relayed stack (left) and the DNS one, each boxed into an I/O error. Inside the relayed
// stack's box: the multiplexer step's error over the security step's over the relay client's
// own failure (left of left).
using ChoiceError = p2p::DeadlineError<p2p::Either<p2p::IoError, p2p::IoError>>;
using RelayedStackError = typename decltype(p2p::UpgradeBuilder<p2p::StreamBox, p2p::relay::client::TransportFailure>(
                                                RelayTransport{}, p2p::Version::V1Lazy)
                                                .authenticate(std::declval<p2p::noise::Config>())
                                                .multiplex(std::declval<p2p::yamux::Upgrade>()))::element_type::Error;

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
                                                 std::unique_ptr<p2p::relay::client::ClientTransport> relay_client,
                                                 const SwarmProfile& profile) {
  auto resolver = p2p::system_resolver(io);
  if (!resolver) return fail("system DNS configuration: " + resolver.error().to_string());
  auto direct = dial_filter_transport(p2p::direct_transports(tcp_stack(io, timers, keypair, network_key),
                                                             quic_stack(io, timers, keypair, profile)));
  auto dns = p2p::box_transport(p2p::make_dns_transport(std::move(direct), std::move(*resolver)));
  return p2p::swarm_transport(relayed_stack(std::move(relay_client), keypair), std::move(dns), std::move(timers));
}

const p2p::relay::ConnectError* relay_refusal_of(const p2p::TransportError<p2p::IoError>& error) {
  if (error.is_not_supported()) return nullptr;
  const auto* chosen = error.error().inner_as<ChoiceError>();
  if (!chosen || chosen->is_timeout() || !chosen->error().is_left()) return nullptr;
  const auto* relayed = chosen->error().left().inner_as<RelayedStackError>();
  if (!relayed || !relayed->is_left() || !relayed->left().is_left()) return nullptr;
  const auto& failure = relayed->left().left();
  return failure.cause ? &*failure.cause : nullptr;
}

}  // namespace corvetail::core
