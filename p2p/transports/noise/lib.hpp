#pragma once
// The Noise security upgrade: Noise_XX_25519_ChaChaPoly_SHA256 with the libp2p handshake
// payload. Each side proves its identity key by signing its Noise static key; the upgrade
// yields the remote PeerId and the encrypted stream.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "p2p/core/async_stream.hpp"
#include "p2p/core/future.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/transports/noise/error.hpp"
#include "p2p/transports/noise/io.hpp"
#include "p2p/transports/noise/protocol.hpp"

namespace corvetail::p2p::noise {

inline constexpr std::string_view kProtocolId = "/noise";
/// What an identity key signs, followed by the 32-byte Noise static public key.
inline constexpr std::string_view kStaticKeySignaturePrefix = "noise-libp2p-static-key:";

struct SignedIdentity {
  PublicKey identity_key;
  Bytes signature;
};

using Upgraded = std::pair<PeerId, std::unique_ptr<Output>>;
using UpgradeOutcome = tl::expected<Upgraded, Error>;

/// One per transport stack; every connection of the stack uses the same static key. It is
/// also the connection upgrade offered as "/noise".
struct Config {
  using Info = std::string;
  using Output = Upgraded;
  using Error = noise::Error;

  /// A fresh static key signed by `keypair`.
  static tl::expected<Config, Error> create(const Keypair& keypair);

  std::vector<Info> protocol_info() const { return {std::string(kProtocolId)}; }
  /// The responder, on a stream where "/noise" was agreed.
  BoxFuture<UpgradeOutcome> upgrade_inbound(StreamBox stream, Info) const;
  /// The initiator.
  BoxFuture<UpgradeOutcome> upgrade_outbound(StreamBox stream, Info) const;

  DhKeypair static_keypair;
  SignedIdentity identity;
  Bytes prologue;
  /// WebTransport certificate hashes the initiator insists on; none in this system.
  std::optional<CerthashSet> certhashes;
  /// Set on the copy made for one dial that names its peer: the initiator then refuses a peer
  /// that authenticates as anyone else, with UnexpectedKey.
  std::optional<PeerId> expected_peer;
};

/// The initiator side.
BoxFuture<UpgradeOutcome> upgrade_outbound(Config config, StreamBox stream);
/// The responder side.
BoxFuture<UpgradeOutcome> upgrade_inbound(Config config, StreamBox stream);

}  // namespace corvetail::p2p::noise
