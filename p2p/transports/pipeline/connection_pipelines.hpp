#pragma once
// The connection pipelines: what turns every dialed or accepted connection into the pair
// (remote PeerId, boxed multiplexer) that a swarm opens substreams on.
//
//   TCP:     connect -> private-network handshake -> "/noise" -> "/yamux/1.0.0" -> boxed output
//   relayed: relayed connection                   -> "/noise" -> "/yamux/1.0.0" -> boxed output
//   QUIC:    its own TLS handshake and streams                                   -> boxed output
// Both negotiations use V1Lazy: the dialer's proposal leaves with the next protocol's first
// bytes. A swarm's stack is then
//   boxed(deadline 10 s(map(or(relayed, dns(map(or(map(or(Dummy, tcp)), quic)))))))
// built with `direct_transports` (below DNS) and `swarm_transport` (above it); the DNS layer
// plugs in between as a function of the direct transports.
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "p2p/core/deadline_transport.hpp"
#include "p2p/core/map_transport.hpp"
#include "p2p/core/muxed_connection.hpp"
#include "p2p/core/or_transport.hpp"
#include "p2p/core/upgrade_builder.hpp"
#include "p2p/muxers/yamux/lib.hpp"
#include "p2p/transports/noise/lib.hpp"
#include "p2p/transports/pnet/lib.hpp"

namespace corvetail::p2p {

inline constexpr Duration kConnectionSetupTimeout = std::chrono::seconds(10);

/// Boxes the multiplexer of each connection and every error of the stack.
template <class E, class ME>
SwarmTransport box_muxer_output(TransportBox<std::pair<PeerId, std::unique_ptr<StreamMuxer<ME>>>, E> stack) {
  auto mapped = map_transport(std::move(stack), [](std::pair<PeerId, std::unique_ptr<StreamMuxer<ME>>> output,
                                                   ConnectedPoint) {
    return MuxedConnection(std::move(output.first), StreamMuxerBox::box<ME>(std::move(output.second)));
  });
  return box_transport(std::move(mapped));
}

/// What becomes of a layer's stream before the next layer runs over it; empty: nothing.
using StreamWrap = std::function<StreamBox(StreamBox)>;

/// The security and multiplexer steps over a transport of byte streams (the relayed pipeline,
/// and the TCP pipeline after its private-network step, see tcp_pipeline.hpp); `wrap` is given
/// each secured stream.
template <class O, class E>
SwarmTransport upgrade_pipeline(TransportBox<O, E> base, noise::Config noise, yamux::Config yamux,
                                StreamWrap wrap = {}) {
  auto authenticated = UpgradeBuilder<O, E>(std::move(base), Version::V1Lazy).authenticate(std::move(noise));
  if (!wrap) return box_muxer_output(std::move(authenticated).multiplex(yamux::Upgrade{yamux}));
  return box_muxer_output(std::move(authenticated).map_secured(std::move(wrap)).multiplex(yamux::Upgrade{yamux}));
}

/// The relayed pipeline: no private-network step.
template <class O, class E>
SwarmTransport relayed_pipeline(TransportBox<O, E> relay_client, noise::Config noise, yamux::Config yamux) {
  return upgrade_pipeline(std::move(relay_client), std::move(noise), yamux);
}

/// The alternatives below the DNS layer: the TCP pipeline behind DummyTransport, then QUIC
/// (main swarm only). Each boxed alternative passes its output on with the multiplexer boxed
/// once more.
SwarmTransport direct_transports(SwarmTransport tcp, std::optional<SwarmTransport> quic);

/// The outermost layers: the relayed pipeline is asked first, then the DNS layer; every
/// connection must be ready 10 s after its dial or its Incoming event.
SwarmTransport swarm_transport(SwarmTransport relayed, SwarmTransport dns, std::shared_ptr<TimerSource> timers);

}  // namespace corvetail::p2p
