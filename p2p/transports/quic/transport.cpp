#include "p2p/transports/quic/transport.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <functional>

#include "p2p/core/log_budget.hpp"
#include "p2p/transports/quic/address.hpp"
#include "p2p/transports/quic/hole_punching.hpp"

namespace corvetail::p2p::quic {

namespace {

// A peer answering a hole punch decides who it claims to be: held to a budget.
LogBudget punched_peer_log{"[libp2p_quic::transport]", "unexpected punched peer"};

bool is_loopback(const IpAddress& ip) {
  if (const auto* v4 = std::get_if<proto::Ip4>(&ip)) return v4->octets[0] == 127;
  const auto& v6 = std::get<proto::Ip6>(ip).octets;
  return std::all_of(v6.begin(), v6.end() - 1, [](std::uint8_t b) { return b == 0; }) && v6.back() == 1;
}

}  // namespace

struct QuicTransport::Listener {
  ListenerId id;
  EndpointHandle endpoint;
  SocketAddr local;
  std::unique_ptr<IfWatcher> watcher;
  std::vector<IpAddress> listening_addresses;
  std::deque<Event> pending_events;
  bool closed = false;
  bool finished = false;

  void close() {
    if (closed) return;
    close_endpoint(endpoint);
    pending_events.push_back(Event::ListenerClosed{id, tl::expected<void, QuicError>{}});
    closed = true;
  }
};

QuicTransport::QuicTransport(asio::io_context& io, const Config& config, std::shared_ptr<TimerSource> timers,
                             IfWatcherFactory watcher_factory)
    : io_(io), settings_(config.settings()), timers_(std::move(timers)), watcher_factory_(std::move(watcher_factory)) {
  if (!watcher_factory_) watcher_factory_ = [&io] { return make_netlink_if_watcher(io); };
}

QuicTransport::~QuicTransport() {
  for (auto& listener : listeners_) close_endpoint(listener->endpoint);
}

tl::expected<void, TransportError<QuicError>> QuicTransport::listen_on(ListenerId id, const Multiaddr& address) {
  auto parsed = multiaddr_to_socketaddr(address, false);
  if (!parsed) return tl::unexpected(TransportError<QuicError>::not_supported(address));
  auto endpoint = open_endpoint(io_, timers_, settings_, parsed->socket, true);
  if (!endpoint) return tl::unexpected(TransportError<QuicError>::other(QuicError::io(endpoint.error())));
  auto listener = std::make_unique<Listener>();
  listener->id = id;
  listener->endpoint = std::move(*endpoint);
  listener->local = endpoint_local_address(listener->endpoint);
  if (is_unspecified(listener->local.ip)) {
    auto watcher = watcher_factory_();
    if (!watcher) {
      close_endpoint(listener->endpoint);
      return tl::unexpected(TransportError<QuicError>::other(QuicError::io(watcher.error())));
    }
    listener->watcher = std::move(*watcher);
  } else {
    listener->listening_addresses.push_back(listener->local.ip);
    listener->pending_events.push_back(Event::NewAddress{id, socketaddr_to_multiaddr(listener->local)});
  }
  // Later dials with port reuse leave from the listener's port.
  (is_ipv4(listener->local.ip) ? dialer_v4_ : dialer_v6_).reset();
  listeners_.push_back(std::move(listener));
  waker_.wake();
  return {};
}

bool QuicTransport::remove_listener(ListenerId id) {
  for (auto& listener : listeners_) {
    if (listener->id == id && !listener->finished) {
      listener->close();
      waker_.wake();
      return true;
    }
  }
  return false;
}

QuicTransport::Listener* QuicTransport::eligible_listener(const SocketAddr& remote) {
  std::vector<Listener*> candidates;
  for (auto& listener : listeners_) {
    if (listener->closed || is_ipv4(listener->local.ip) != is_ipv4(remote.ip)) continue;
    if (is_loopback(remote.ip) &&
        std::none_of(listener->listening_addresses.begin(), listener->listening_addresses.end(), is_loopback)) {
      continue;
    }
    candidates.push_back(listener.get());
  }
  if (candidates.empty()) return nullptr;
  // A fixed function of the remote address: the same peer always leaves from the same port.
  const std::size_t hash = std::hash<std::string>{}(remote.to_string());
  return candidates[hash % candidates.size()];
}

tl::expected<EndpointHandle, IoError> QuicTransport::dial_endpoint(const SocketAddr& remote, PortUse port_use) {
  if (port_use == PortUse::Reuse) {
    if (Listener* listener = eligible_listener(remote)) return listener->endpoint;
  }
  auto& kept = is_ipv4(remote.ip) ? dialer_v4_ : dialer_v6_;
  if (port_use == PortUse::Reuse && kept) return *kept;
  waker_.wake();
  SocketAddr any = is_ipv4(remote.ip) ? SocketAddr{proto::Ip4{}, 0} : SocketAddr{proto::Ip6{}, 0};
  auto endpoint = open_endpoint(io_, timers_, settings_, any, false);
  if (!endpoint) return tl::unexpected(endpoint.error());
  if (port_use == PortUse::Reuse) kept = *endpoint;
  return *endpoint;
}

tl::expected<QuicTransport::ConnectionFuture, TransportError<QuicError>> QuicTransport::dial(const Multiaddr& address,
                                                                                             DialOpts options) {
  auto parsed = multiaddr_to_socketaddr(address, true);
  if (!parsed) return tl::unexpected(TransportError<QuicError>::not_supported(address));
  if (options.role == Endpoint::Listener && options.port_use == PortUse::New) {
    return hole_punch(address, parsed->socket, parsed->peer);
  }
  auto endpoint = dial_endpoint(parsed->socket, options.port_use);
  if (!endpoint) return tl::unexpected(TransportError<QuicError>::other(QuicError::io(endpoint.error())));
  using Out = tl::expected<QuicOutput, QuicError>;
  const Duration timeout = settings_->handshake_timeout;
  std::optional<BoxFuture<Out>> handshake;
  return make_future<Out>([endpoint = std::move(*endpoint), remote = parsed->socket, peer = parsed->peer, timeout,
                           handshake = std::move(handshake)](Context& cx) mutable -> Poll<Out> {
    if (!handshake) {
      auto started = connect(endpoint, remote, peer);
      if (!started) return tl::unexpected(QuicError::reach(started.error()));
      handshake = connecting(std::move(*started), timeout);
    }
    return (*handshake)->poll(cx);
  });
}

tl::expected<QuicTransport::ConnectionFuture, TransportError<QuicError>> QuicTransport::hole_punch(
    const Multiaddr& address, const SocketAddr& remote, std::optional<PeerId> peer) {
  if (!peer) return tl::unexpected(TransportError<QuicError>::not_supported(address));
  Listener* listener = eligible_listener(remote);
  if (listener == nullptr) return tl::unexpected(TransportError<QuicError>::other(QuicError::no_active_listener()));
  auto socket = endpoint_socket_dup(listener->endpoint);
  if (!socket) return tl::unexpected(TransportError<QuicError>::other(QuicError::io(socket.error())));
  spdlog::debug("[libp2p_quic::transport] Preparing for hole-punch from {}", address.to_string());
  auto puncher = punch_holes(timers_, UniqueFd(*socket), remote, settings_->handshake_timeout);
  const std::string key = remote.to_string();
  auto waiting = pending_hole_punches_.find(key);
  if (waiting != pending_hole_punches_.end() && !waiting->second.is_canceled()) {
    return tl::unexpected(TransportError<QuicError>::other(QuicError::hole_punch_in_progress(key)));
  }
  auto [sender, receiver] = oneshot<ConnectionFuture>();
  pending_hole_punches_.insert_or_assign(key, std::move(sender));
  using Out = tl::expected<QuicOutput, QuicError>;
  return make_future<Out>([receiver = std::move(receiver), puncher = std::move(puncher),
                           inbound = std::optional<ConnectionFuture>(), expected = *peer,
                           key](Context& cx) mutable -> Poll<Out> {
    if (!inbound) {
      auto delivered = receiver.poll(cx);
      if (delivered.is_ready()) {
        if (!*delivered) return tl::unexpected(QuicError::connection("transport dropped"));
        inbound = std::move(**delivered);
        puncher.reset();  // no more datagrams
      } else {
        auto ended = puncher->poll(cx);
        if (ended.is_ready()) return tl::unexpected(ended.take());
        return pending;
      }
    }
    auto connected = (*inbound)->poll(cx);
    if (connected.is_ready() && connected->has_value() && connected->value().first != expected &&
        punched_peer_log.allow()) {
      spdlog::warn("[libp2p_quic::transport] expected inbound connection from socket_address to resolve to peer "
                   "but got inbound peer peer={} inbound_peer={} socket_address={}",
                   expected.to_base58(), connected->value().first.to_base58(), key);
    }
    return connected;
  });
}

bool QuicTransport::hand_to_hole_punch(const Multiaddr& send_back, ConnectionFuture& upgrade) {
  auto remote = multiaddr_to_socketaddr(send_back, false);
  if (!remote) return false;
  auto waiting = pending_hole_punches_.find(remote->socket.to_string());
  if (waiting == pending_hole_punches_.end()) return false;
  OneshotSender<ConnectionFuture> sender = std::move(waiting->second);
  pending_hole_punches_.erase(waiting);
  if (sender.is_canceled()) return false;
  return sender.send(std::move(upgrade));
}

Poll<QuicTransport::Event> QuicTransport::poll_listener(Listener& listener, Context& cx) {
  if (!listener.pending_events.empty()) {
    Event event = std::move(listener.pending_events.front());
    listener.pending_events.pop_front();
    return event;
  }
  if (listener.closed) {
    listener.finished = true;
    return pending;
  }
  // A watcher that keeps delivering within one call is reported, and so (sparingly) are the
  // events of the other family it hands over.
  for (std::uint64_t passes = 1; listener.watcher; ++passes) {
    if (passes % 10'000 == 0) {
      spdlog::warn("[libp2p_quic::transport] [IF-WATCH-SPIN] quic poll_if_addr {} iters sin ceder (listener {})", passes,
                   listener.id.debug());
    }
    auto changed = listener.watcher->poll_next(cx);
    if (changed.is_pending()) break;
    if (!changed->has_value()) return Event(Event::ListenerError{listener.id, QuicError::io(changed->error())});
    const IfEvent& event = **changed;
    const IpAddress& ip = event.network.address;
    if (is_ipv4(ip) != is_ipv4(listener.local.ip)) {
      if (passes % 1000 == 1) {
        spdlog::warn("[libp2p_quic::transport] [IF-WATCH-SPIN] evento {} descartado (familia no casa): {} (listener {})",
                     event.kind == IfEvent::Kind::Up ? "Up" : "Down", ip_to_string(ip), listener.id.debug());
      }
      continue;
    }
    Multiaddr address = socketaddr_to_multiaddr(SocketAddr{ip, listener.local.port});
    auto& known = listener.listening_addresses;
    if (event.kind == IfEvent::Kind::Up) {
      spdlog::debug("[libp2p_quic::transport] New listen address address={}", address.to_string());
      if (std::find(known.begin(), known.end(), ip) == known.end()) known.push_back(ip);
      return Event(Event::NewAddress{listener.id, std::move(address)});
    }
    spdlog::debug("[libp2p_quic::transport] Expired listen address address={}", address.to_string());
    std::erase(known, ip);
    return Event(Event::AddressExpired{listener.id, std::move(address)});
  }
  auto accepted = poll_accept(listener.endpoint, cx);
  if (accepted.is_pending()) return pending;
  if (!*accepted) {
    listener.close();
    return poll_listener(listener, cx);
  }
  ConnectionHandle handle = std::move(**accepted);
  Multiaddr send_back = socketaddr_to_multiaddr(handle.remote_address());
  return Event(Event::Incoming{listener.id, connecting(std::move(handle), settings_->handshake_timeout),
                               socketaddr_to_multiaddr(listener.local), std::move(send_back)});
}

Poll<QuicTransport::Event> QuicTransport::poll(Context& cx) {
  waker_.register_waker(cx);
  for (std::size_t i = 0; i < listeners_.size();) {
    auto event = poll_listener(*listeners_[i], cx);
    if (event.is_pending()) {
      ++i;
      continue;
    }
    auto* incoming = std::get_if<Event::Incoming>(&event->value);
    // Handed over: the connection reaches the swarm as the hole-punching dial's result.
    if (incoming != nullptr && hand_to_hole_punch(incoming->send_back_addr, incoming->upgrade)) continue;
    return event;
  }
  std::erase_if(listeners_, [](auto& listener) { return listener->finished; });
  return pending;
}

}  // namespace corvetail::p2p::quic
