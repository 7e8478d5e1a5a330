#pragma once
// QuicTransport: dials and accepts QUIC connections for /ip4|/ip6/…/udp/…/quic-v1 addresses.
// A finished connection is the peer proven by its certificate and the connection's stream
// multiplexer; there is no further upgrade.
//
//   QuicTransport quic(io, *quic::Config::create(keypair), asio_timer_source(io));
//   quic.listen_on(ListenerId::next(), "/ip4/127.0.0.1/udp/0/quic-v1") -> NewAddress, real port
//   quic.dial("/ip4/127.0.0.1/udp/4001/quic-v1/p2p/<peer>", {})        -> a future of the pair
// Dials leave from a listener's port when port reuse is asked and a listener of the family can
// reach the address (a loopback address only from a listener on loopback); otherwise from one
// shared dial endpoint per IP family, or from a fresh one with PortUse::New. A dial that names
// its peer (/p2p) refuses a server that proves another identity.
// A listener on 0.0.0.0 or :: learns its addresses from an interface watcher.
// A dial with the role Listener and PortUse::New is a hole-punching dial: it sends random
// datagrams from a listener's port to the peer and ends with the connection the peer then
// opens from that address (hole_punching.hpp).
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "p2p/core/oneshot.hpp"
#include "p2p/core/transport.hpp"
#include "p2p/transports/quic/config.hpp"
#include "p2p/transports/quic/connection.hpp"
#include "p2p/transports/tcp/if_watcher.hpp"

namespace corvetail::p2p::quic {

class QuicTransport final : public Transport<QuicOutput, QuicError> {
 public:
  QuicTransport(asio::io_context& io, const Config& config, std::shared_ptr<TimerSource> timers,
                IfWatcherFactory watcher_factory = {});
  ~QuicTransport() override;

  tl::expected<void, TransportError<QuicError>> listen_on(ListenerId id, const Multiaddr& address) override;
  bool remove_listener(ListenerId id) override;
  tl::expected<ConnectionFuture, TransportError<QuicError>> dial(const Multiaddr& address, DialOpts options) override;
  Poll<Event> poll(Context& cx) override;
  std::string type_name() const override { return "QuicTransport"; }

 private:
  struct Listener;

  Poll<Event> poll_listener(Listener& listener, Context& cx);
  Listener* eligible_listener(const SocketAddr& remote);
  tl::expected<EndpointHandle, IoError> dial_endpoint(const SocketAddr& remote, PortUse port_use);
  tl::expected<ConnectionFuture, TransportError<QuicError>> hole_punch(const Multiaddr& address,
                                                                       const SocketAddr& remote,
                                                                       std::optional<PeerId> peer);
  /// Hands an inbound attempt to the hole-punching dial waiting for its address; false when
  /// none waits (the attempt is then reported as usual).
  bool hand_to_hole_punch(const Multiaddr& send_back, ConnectionFuture& upgrade);

  asio::io_context& io_;
  std::shared_ptr<const QuicSettings> settings_;
  std::shared_ptr<TimerSource> timers_;
  IfWatcherFactory watcher_factory_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::optional<EndpointHandle> dialer_v4_;
  std::optional<EndpointHandle> dialer_v6_;
  WakerSlot waker_;
  // By remote socket address ("1.2.3.4:4001"); an entry whose dial is gone is stale.
  std::map<std::string, OneshotSender<ConnectionFuture>> pending_hole_punches_;
};

}  // namespace corvetail::p2p::quic
