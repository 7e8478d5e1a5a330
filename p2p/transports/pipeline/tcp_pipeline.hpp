#pragma once
// The TCP connection pipeline over real sockets:
//   TCP -> private network (network key) -> "/noise" -> Noise -> "/yamux/1.0.0" -> yamux
// yielding (remote PeerId, boxed multiplexer) for dialed and accepted connections alike.
// A peer with another network key fails at the first bytes read after the private-network
// handshake (NetworkKeyCheck). A dial whose address ends in /p2p/<peer> only succeeds when
// the remote authenticates as that peer.
//
//   auto tcp = make_tcp_pipeline(io, timers, TcpPipelineConfig{network_key, *noise, yamux_config});
//   tcp->listen_on(ListenerId::next(), "/ip4/0.0.0.0/tcp/0");
// The network key is a setting read at start-up; it is never logged.
#include <memory>
#include <string>

#include "p2p/transports/pipeline/connection_pipelines.hpp"
#include "p2p/transports/tcp/transport.hpp"

namespace corvetail::p2p {

struct TcpPipelineConfig {
  PnetKey network_key;
  noise::Config noise;
  yamux::Config yamux;
  TcpConfig tcp = TcpConfig::node_default();
};

/// The authenticated peer is not the one the dial named.
struct WrongPeerError {
  PeerId expected;
  PeerId connected;
  std::string to_string() const;
};

/// The pipeline over any transport of plain byte streams (TCP sockets, or in-memory pipes in
/// tests): private network with the network-key check, then Noise, yamux and the dialed-peer
/// check. If `layer_wrap` is given, the private network's stream and then the secured stream
/// go through it before the next layer runs over them.
SwarmTransport tcp_pipeline(TransportBox<StreamBox, IoError> connections, const PnetKey& key, noise::Config noise,
                            yamux::Config yamux, StreamWrap layer_wrap = {});

/// The TCP pipeline on `io` (which must outlive it and its connections), with the netlink
/// interface watcher unless another one is given. Each connection's socket with its
/// private-network cipher, and its Noise cipher, are driven apart from its task
/// (offloaded_stream.hpp): the two ciphers cost more per byte than all the rest, so a bulk
/// transfer runs them on two cores of the shared pool beside the task, which then only moves
/// plaintext, while a few messages run through them on the connection's own thread.
SwarmTransport make_tcp_pipeline(asio::io_context& io, std::shared_ptr<TimerSource> timers, TcpPipelineConfig config,
                                 IfWatcherFactory watcher_factory = {});

/// Refuses, on a dialed connection, a peer other than the one that ends the dialed address.
SwarmTransport require_dialed_peer(SwarmTransport transport);

}  // namespace corvetail::p2p
