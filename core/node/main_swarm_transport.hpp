#pragma once
// The transport stack of the main swarm, outermost first:
//   deadline 10 s ( relayed | DNS ( dial filter ( TCP -> private network -> Noise -> yamux
//                                                 | QUIC with its own TLS handshake ) ) )
// The network key is the deployment's shared secret: start-up reads it from the settings and
// hands it in; it is never logged. QUIC connections do not carry it: they are authenticated by
// the peer certificate alone. The relay client is not in this stack yet: the relayed
// alternative refuses every address.
#include <memory>

#include "core/node/swarm_profile.hpp"
#include "p2p/core/muxed_connection.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/transports/pnet/lib.hpp"
#include "p2p/util/result.hpp"

namespace asio {
class io_context;
}

namespace corvetail::p2p::relay {
struct ConnectError;
namespace client {
class ClientTransport;
}
}  // namespace corvetail::p2p::relay

namespace corvetail::core {

/// Streams one connection of the main swarm may carry at once.
inline constexpr std::size_t kMainSwarmMaxStreams = 1024;

/// The boxed stack on `io`, which must outlive it; QUIC takes its handshake, idle and
/// keep-alive times from `profile`. `relay_client` is the transport half of the relay client
/// whose behaviour the swarm carries. Fails when the system's DNS settings cannot be read: the
/// main swarm has no fallback resolver.
Result<p2p::SwarmTransport> build_main_transport(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                                                 const p2p::Keypair& keypair, const p2p::PnetKey& network_key,
                                                 std::unique_ptr<p2p::relay::client::ClientTransport> relay_client,
                                                 const SwarmProfile& profile = {});

/// The relay's own refusal behind the failed dial of one relayed address on this stack, when
/// the relay gave one. The error's text is only "Failed to connect to destination."; whoever
/// picks the next relay needs to tell a full relay from a missing reservation.
const p2p::relay::ConnectError* relay_refusal_of(const p2p::TransportError<p2p::IoError>& error);

}  // namespace corvetail::core
