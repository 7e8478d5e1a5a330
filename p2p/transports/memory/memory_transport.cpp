/*
 * Connects transports within one process through a shared map of listening addresses. A dial looks
 * up the address, makes a pipe, returns the left end and puts the right end in the listener's
 * queue, from which the listening transport's poll hands it out. The mutex guards the map, the
 * port counter and the incoming queues. A transport's own events and listener list are also used
 * outside it, so calls on one transport must not overlap.
 */
#include "p2p/transports/memory/memory_transport.hpp"

#include <algorithm>

#include "p2p/core/memory_pipe.hpp"

namespace corvetail::p2p {

// Held both by the network's map, where dialers find it, and by the transport that listens, which
// drains its queue. The waker sits here so that a dial from another transport can wake the task
// polling this one.
struct MemoryNetwork::Listener {
  struct Connection {
    StreamBox stream;
    Multiaddr send_back_addr;
  };
  ListenerId id;
  Multiaddr address;
  std::deque<Connection> incoming;  // guarded by the network's mutex
  WakerSlot waker;
};

namespace {

/// The ip4 and port of an "/ip4/…/tcp/…" address.
std::optional<std::pair<proto::Ip4, std::uint16_t>> ip4_tcp(const Multiaddr& address) {
  // Exactly two parts are taken: an address with anything after the tcp part is refused too.
  if (address.size() != 2) return std::nullopt;
  auto it = address.begin();
  auto* ip = std::get_if<proto::Ip4>(&*it);
  if (ip == nullptr) return std::nullopt;
  proto::Ip4 ip_copy = *ip;
  ++it;
  auto* tcp = std::get_if<proto::Tcp>(&*it);
  if (tcp == nullptr) return std::nullopt;
  return std::pair{ip_copy, tcp->port};
}

Multiaddr make_address(proto::Ip4 ip, std::uint16_t port) {
  Multiaddr address;
  address.push(ip);
  address.push(proto::Tcp{port});
  return address;
}

}  // namespace

MemoryTransport::MemoryTransport(std::shared_ptr<MemoryNetwork> network, std::size_t pipe_capacity)
    : network_(std::move(network)), pipe_capacity_(pipe_capacity) {}

MemoryTransport::~MemoryTransport() {
  std::lock_guard lock(network_->mutex);
  for (auto& listener : listeners_) {
    // The entry goes only if it still holds this very listener; an equal address alone is not
    // enough.
    auto registered = network_->listeners.find(listener->address);
    if (registered != network_->listeners.end() && registered->second == listener) network_->listeners.erase(registered);
  }
}

tl::expected<void, TransportError<IoError>> MemoryTransport::listen_on(ListenerId id, const Multiaddr& address) {
  auto parts = ip4_tcp(address);
  if (!parts) return tl::unexpected(TransportError<IoError>::not_supported(address));
  std::lock_guard lock(network_->mutex);
  std::uint16_t port = parts->second != 0 ? parts->second : network_->next_port++;
  Multiaddr bound = make_address(parts->first, port);
  // Check and insertion share one lock, so two transports cannot both claim an address.
  if (network_->listeners.count(bound) != 0) {
    return tl::unexpected(TransportError<IoError>::other(IoError(IoErrorKind::AddrInUse)));
  }
  auto listener = std::make_shared<MemoryNetwork::Listener>();
  listener->id = id;
  listener->address = bound;
  network_->listeners.emplace(bound, listener);
  listeners_.push_back(listener);
  events_.push_back(Event::NewAddress{id, bound});
  events_waker_.wake();
  return {};
}

// Once the map entry is gone, new dials are refused; connections still queued on the listener
// never come out of poll. An id this transport does not listen on gives false and queues no
// events.
bool MemoryTransport::remove_listener(ListenerId id) {
  auto found = std::find_if(listeners_.begin(), listeners_.end(), [&](auto& listener) { return listener->id == id; });
  if (found == listeners_.end()) return false;
  {
    std::lock_guard lock(network_->mutex);
    network_->listeners.erase((*found)->address);
  }
  events_.push_back(Event::AddressExpired{id, (*found)->address});
  events_.push_back(Event::ListenerClosed{id, {}});
  events_waker_.wake();
  // Erased last, because the map removal and the expiry event both read the address through this
  // iterator.
  listeners_.erase(found);
  return true;
}

tl::expected<MemoryTransport::ConnectionFuture, TransportError<IoError>> MemoryTransport::dial(const Multiaddr& address,
                                                                                               DialOpts) {
  auto parts = ip4_tcp(address);
  if (!parts) return tl::unexpected(TransportError<IoError>::not_supported(address));
  std::lock_guard lock(network_->mutex);
  auto listener = network_->listeners.find(address);
  if (listener == network_->listeners.end()) {
    // A missing listener is reported through the future, unlike an address of the wrong form,
    // which fails the call itself.
    return ready_future(tl::expected<StreamBox, IoError>(tl::unexpected(IoError(IoErrorKind::ConnectionRefused))));
  }
  auto pipe = memory_pipe(pipe_capacity_);
  // The dialer has no address of its own, so the listener is shown the dialed ip with a fresh port
  // from the same counter.
  Multiaddr send_back = make_address(parts->first, network_->next_port++);
  listener->second->incoming.push_back({std::move(pipe.right), std::move(send_back)});
  listener->second->waker.wake();
  return ready_future(tl::expected<StreamBox, IoError>(std::move(pipe.left)));
}

Poll<MemoryTransport::Event> MemoryTransport::poll(Context& cx) {
  // Queued events go first, so a listener's NewAddress is seen before any Incoming from it. Each
  // call yields one item; the caller polls on until pending to have every waker registered.
  if (!events_.empty()) {
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  events_waker_.register_waker(cx);
  std::lock_guard lock(network_->mutex);
  for (auto& listener : listeners_) {
    // The check and the registration happen under the mutex that dial holds while it pushes and
    // wakes, so no connection can arrive unnoticed between them.
    if (listener->incoming.empty()) {
      listener->waker.register_waker(cx);
      continue;
    }
    auto connection = std::move(listener->incoming.front());
    listener->incoming.pop_front();
    return Event::Incoming{listener->id, ready_future(tl::expected<StreamBox, IoError>(std::move(connection.stream))),
                           listener->address, std::move(connection.send_back_addr)};
  }
  return pending;
}

}  // namespace corvetail::p2p
