#pragma once
// TcpTransport: dials and accepts TCP connections for /ip4/…/tcp/… and /ip6/…/tcp/…
// addresses (trailing /p2p components allowed and ignored). Its output is the plain byte
// stream of the connected socket; the connection pipeline stacks the private network, Noise
// and yamux on it.
//
//   TcpTransport tcp(io, TcpConfig::node_default(), asio_timer_source(io));
//   tcp.listen_on(ListenerId::next(), "/ip4/127.0.0.1/tcp/0")  -> NewAddress with the real port
//   tcp.dial("/ip4/127.0.0.1/tcp/4001", {})                    -> a future of the StreamBox
// A listener on 0.0.0.0 or :: learns its addresses from an interface watcher instead.
// Outgoing connections never bind: they leave from a port the system chooses; PortUse only
// decides SO_REUSEADDR. Sockets are registered with `io`, which must outlive the transport,
// its listeners, its dial futures and its streams.
#include <deque>
#include <memory>
#include <vector>

#include "p2p/core/transport.hpp"
#include "p2p/transports/tcp/listen_stream.hpp"
#include "p2p/transports/tcp/tcp_config.hpp"

namespace corvetail::p2p {

class TcpTransport final : public Transport<StreamBox, IoError> {
 public:
  /// With the netlink interface watcher unless another factory is given.
  TcpTransport(asio::io_context& io, TcpConfig config, std::shared_ptr<TimerSource> timers,
               IfWatcherFactory watcher_factory = {});
  ~TcpTransport() override;

  tl::expected<void, TransportError<IoError>> listen_on(ListenerId id, const Multiaddr& address) override;
  bool remove_listener(ListenerId id) override;
  tl::expected<ConnectionFuture, TransportError<IoError>> dial(const Multiaddr& address, DialOpts options) override;
  Poll<Event> poll(Context& cx) override;
  std::string type_name() const override { return "TcpTransport"; }

 private:
  struct Listener;

  IoResult<TcpListenStream> open_listener(ListenerId id, const SocketAddr& address);

  asio::io_context& io_;
  TcpConfig config_;
  std::shared_ptr<TimerSource> timers_;
  IfWatcherFactory watcher_factory_;
  std::deque<Event> pending_events_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::size_t next_listener_ = 0;
};

}  // namespace corvetail::p2p
