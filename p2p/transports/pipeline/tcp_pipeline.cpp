/*
 * Layers the private-network handshake, header check, security and multiplexing over a byte
 * stream, then compares the authenticated peer with the dialed one. Each step runs once the one
 * below has produced its stream, and an error ends that connection's setup.
 */
#include "p2p/transports/pipeline/tcp_pipeline.hpp"

#include "p2p/core/offloaded_stream.hpp"
#include "p2p/transports/pipeline/network_key_check.hpp"

namespace corvetail::p2p {

namespace {

using Checked = tl::expected<MuxedConnection, WrongPeerError>;

// Gives a peer only for a dialed address whose last component is /p2p/<peer>. Accepted connections
// and addresses ending otherwise yield nothing. It pops from a copy because pop alters the
// address.
std::optional<PeerId> dialed_peer(const ConnectedPoint& point) {
  const auto* dialer = point.dialer();
  if (dialer == nullptr) return std::nullopt;
  Multiaddr address = dialer->address;
  auto last = address.pop();
  if (!last) return std::nullopt;
  if (const auto* p2p = std::get_if<proto::P2p>(&*last)) return p2p->peer;
  return std::nullopt;
}

BoxFuture<Checked> check_peer(MuxedConnection connection, ConnectedPoint point) {
  auto expected = dialed_peer(point);
  // Without an expected peer, any authenticated peer is accepted.
  if (expected && *expected != connection.first) {
    return ready_future(Checked(tl::unexpected(WrongPeerError{*expected, std::move(connection.first)})));
  }
  return ready_future(Checked(std::move(connection)));
}

}  // namespace

std::string WrongPeerError::to_string() const {
  return "Wrong peer: dialed " + expected.to_base58() + ", authenticated " + connected.to_base58();
}

SwarmTransport require_dialed_peer(SwarmTransport transport) {
  return box_transport(and_then_transport(std::move(transport), check_peer));
}

SwarmTransport tcp_pipeline(TransportBox<StreamBox, IoError> connections, const PnetKey& key, noise::Config noise,
                            yamux::Config yamux, StreamWrap layer_wrap) {
  // The key and wrapper are captured by value because the lambda runs later, for each connection,
  // when the caller's references may be gone. That also lets layer_wrap be moved into
  // upgrade_pipeline below.
  auto private_network = and_then_transport(std::move(connections), [key, layer_wrap](StreamBox stream, ConnectedPoint) {
    return map_future(pnet_handshake(key, std::move(stream)),
                      [layer_wrap](PnetOutcome outcome) -> tl::expected<StreamBox, PnetError> {
                        if (!outcome) return tl::unexpected(std::move(outcome.error()));
                        // The check sits directly on the decrypted stream and inside the wrapper,
                        // so it sees the peer's very first bytes and is driven along with the
                        // cipher.
                        StreamBox checked = std::make_unique<NetworkKeyCheck>(std::move(*outcome));
                        return layer_wrap ? layer_wrap(std::move(checked)) : std::move(checked);
                      });
  });
  // The peer comparison goes outermost since the remote PeerId is known only after authentication.
  return require_dialed_peer(
      upgrade_pipeline(std::move(private_network), std::move(noise), yamux, std::move(layer_wrap)));
}

SwarmTransport make_tcp_pipeline(asio::io_context& io, std::shared_ptr<TimerSource> timers, TcpPipelineConfig config,
                                 IfWatcherFactory watcher_factory) {
  TransportBox<StreamBox, IoError> tcp =
      std::make_unique<TcpTransport>(io, config.tcp, std::move(timers), std::move(watcher_factory));
  // Used for both wraps, so the private-network stream and the secured stream are each offloaded.
  // The reference to `io` is kept for every later connection.
  return tcp_pipeline(std::move(tcp), config.network_key, std::move(config.noise), config.yamux,
                      [&io](StreamBox layer) { return offload_stream(std::move(layer), io, offload_pool()); });
}

}  // namespace corvetail::p2p
