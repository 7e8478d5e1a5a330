/*
 * Builds the default QUIC configuration from an identity key pair and copies it into the settings
 * that endpoints use.
 */
#include "p2p/transports/quic/config.hpp"

#include "p2p/core/program_fault.hpp"
#include "p2p/transports/quic/endpoint.hpp"

namespace corvetail::p2p::quic {

Result<Config> Config::create(const Keypair& keypair) {
  auto client = CryptoConfig::create(keypair, CryptoConfig::Side::Client);
  if (!client) return tl::unexpected(client.error());
  auto server = CryptoConfig::create(keypair, CryptoConfig::Side::Server);
  if (!server) return tl::unexpected(server.error());
  // Values are matched to fields by position, so reordering the struct's fields means reordering
  // this list. They also override the struct's default initializers: changing a default there
  // alone does not change what this returns.
  return Config{std::move(*client), std::move(*server), std::chrono::seconds(5), 10'000, 256,
                std::chrono::seconds(5), 15'000'000, 10'000'000, MtuDiscoveryConfig{}, keypair};
}

std::shared_ptr<const QuicSettings> Config::settings() const {
  // A copy is taken, so later changes to this Config do not reach settings already made.
  auto settings = std::make_shared<QuicSettings>();
  settings->client = client_tls_config;
  settings->server = server_tls_config;
  settings->handshake_timeout = handshake_timeout;
  settings->max_idle_timeout_ms = max_idle_timeout;
  settings->max_concurrent_streams = max_concurrent_stream_limit;
  settings->keep_alive_interval = keep_alive_interval;
  settings->max_connection_data = max_connection_data;
  settings->max_stream_data = max_stream_data;
  settings->mtu_discovery = mtu_discovery_config;
  // The same key pair and label give the same secret, so it stays stable across restarts without
  // being stored.
  auto secret = keypair.derive_secret(as_bytes(kStatelessResetLabel));
  // A 31-byte label is far below the HKDF implementation's limit.
  if (!secret) program_fault("stateless reset secret");
  settings->stateless_reset_secret = *secret;
  return settings;
}

}  // namespace corvetail::p2p::quic
