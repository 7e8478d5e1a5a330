#pragma once
// The QUIC transport's configuration. `Config::create` fills it from the identity key pair; the
// node then sets the handshake, idle and keep-alive times from its profile.
#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include "p2p/core/timer.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/transports/quic/crypto_config.hpp"
#include "p2p/transports/quic/mtu_discovery.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::p2p::quic {

struct QuicSettings;

struct Config {
  std::shared_ptr<const CryptoConfig> client_tls_config;
  std::shared_ptr<const CryptoConfig> server_tls_config;
  Duration handshake_timeout = std::chrono::seconds(5);
  std::uint32_t max_idle_timeout = 10'000;  // milliseconds
  std::uint32_t max_concurrent_stream_limit = 256;
  Duration keep_alive_interval = std::chrono::seconds(5);
  std::uint32_t max_connection_data = 15'000'000;
  std::uint32_t max_stream_data = 10'000'000;
  /// None turns path MTU discovery off: datagrams stay at 1200 bytes.
  std::optional<MtuDiscoveryConfig> mtu_discovery_config = MtuDiscoveryConfig{};
  Keypair keypair;

  /// Fails only when a certificate cannot be generated, which leaves the node without QUIC.
  static Result<Config> create(const Keypair& keypair);

  /// What the endpoints are made with; the stateless-reset secret comes from the identity.
  std::shared_ptr<const QuicSettings> settings() const;
};

/// The label of the identity-derived secret behind the stateless-reset tokens.
inline constexpr std::string_view kStatelessResetLabel = "libp2p quic stateless reset key";

}  // namespace corvetail::p2p::quic
