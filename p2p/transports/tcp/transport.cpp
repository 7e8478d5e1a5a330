/*
 * Turns TCP multiaddrs into listeners and dial futures, and drives all listeners from a single
 * poll. Listening binds at once and queues an event or leaves the addresses to an interface
 * watcher; dialing only creates the socket, and the connect call waits for the first poll of the
 * future, which ends in a TcpStream. Each listener has its own wake flag, set when it has work and
 * taken by the transport's poll, so idle listeners cost one flag check.
 */
#include "p2p/transports/tcp/transport.hpp"

#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/transports/tcp/os_error.hpp"
#include "p2p/transports/tcp/tcp_stream.hpp"

namespace corvetail::p2p {

namespace {

using DialOutcome = tl::expected<StreamBox, IoError>;

// Marks its listener as worth polling and wakes the task that polls the transport, so that
// one poll of the transport only polls the listeners that asked for it.
class ListenerWake final : public WakeTarget {
 public:
  void wake() override {
    // The flag is set before the task is woken, so the poll that this wake causes finds it set.
    ready_.store(true);
    std::lock_guard lock(mutex_);
    task_.wake();
  }
  void mark_ready() { ready_.store(true); }
  /// Takes the flag (true at first) and keeps the task's waker.
  bool take(const Context& cx) {
    {
      // The waker is stored before the flag is cleared. A wake that comes in between is either
      // seen by the exchange below or reaches the new waker; in the opposite order it could go to
      // an old waker and be lost.
      std::lock_guard lock(mutex_);
      task_ = cx.waker();
    }
    return ready_.exchange(false);
  }

 private:
  // Starts true because a new listener must be polled once before it can have registered any wake.
  std::atomic<bool> ready_{true};
  std::mutex mutex_;
  Waker task_;
};

// Created: socket made, nothing sent. Connecting: after the first poll, until writable.
class DialFuture final : public Future<DialOutcome> {
 public:
  DialFuture(asio::io_context& io, std::shared_ptr<TimerSource> timers, UniqueFd fd, SocketAddr address)
      : io_(io), timers_(std::move(timers)), fd_(std::move(fd)), address_(address) {}

  Poll<DialOutcome> poll(Context& cx) override {
    // An empty socket_ means that connect has not been called yet.
    if (!socket_) {
      if (auto started = start(); !started) return DialOutcome(tl::unexpected(started.error()));
    }
    bool retried = false;
    for (;;) {
      auto connected = connection_state();
      if (!connected) return DialOutcome(tl::unexpected(connected.error()));
      // The descriptor moves into the stream here, so the future must not be polled again once it
      // has answered.
      if (*connected) return DialOutcome(StreamBox(std::make_unique<TcpStream>(std::move(*socket_), io_, timers_)));
      // A true answer means a new wait was started. The connection may have completed just before
      // that, so the state is checked once more before pending is returned.
      if (retried || !socket_->await_writable(cx)) return pending;
      retried = true;
    }
  }

 private:
  IoResult<void> start() {
    sockaddr_storage storage{};
    unsigned length = to_sockaddr(address_, storage);
    int status;
    do {
      status = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&storage), length);
    } while (status != 0 && errno == EINTR);
    if (status != 0 && errno != EINPROGRESS && errno != EAGAIN) return tl::unexpected(last_os_error());
    // Ownership passes from fd_ to the readiness object, and from here on socket_ is the one to
    // use.
    auto registered = FdReadiness::register_fd(io_, std::move(fd_));
    if (!registered) return tl::unexpected(registered.error());
    socket_.emplace(std::move(*registered));
    return {};
  }

  // True once connected; an error when the connection failed; false while it is under way.
  IoResult<bool> connection_state() {
    // SO_ERROR carries the outcome of a connect that finished in the background, and reading it
    // clears it, so the value must be used now.
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(socket_->fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return tl::unexpected(last_os_error());
    if (error != 0) return tl::unexpected(io_error_from_errno(error));
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof(peer);
    // SO_ERROR is also 0 while the connection is still under way; only a connected socket has a
    // peer name, which tells the two apart.
    if (::getpeername(socket_->fd(), reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0) return true;
    if (errno == ENOTCONN) return false;
    return tl::unexpected(last_os_error());
  }

  asio::io_context& io_;
  std::shared_ptr<TimerSource> timers_;
  UniqueFd fd_;
  SocketAddr address_;
  std::optional<FdReadiness> socket_;
};

}  // namespace

struct TcpTransport::Listener {
  TcpListenStream stream;
  // Shared because poll also builds a Waker from it.
  std::shared_ptr<ListenerWake> wake = std::make_shared<ListenerWake>();
};

TcpTransport::TcpTransport(asio::io_context& io, TcpConfig config, std::shared_ptr<TimerSource> timers,
                           IfWatcherFactory watcher_factory)
    : io_(io), config_(config), timers_(std::move(timers)), watcher_factory_(std::move(watcher_factory)) {
  if (!watcher_factory_) {
    watcher_factory_ = [&io] { return make_netlink_if_watcher(io); };
  }
}

TcpTransport::~TcpTransport() = default;

IoResult<TcpListenStream> TcpTransport::open_listener(ListenerId id, const SocketAddr& address) {
  // SO_REUSEADDR lets a restarted node bind its port again while old connections are still in
  // TIME_WAIT.
  auto fd = tcp_create_socket(config_, address, PortUse::Reuse);
  if (!fd) return tl::unexpected(fd.error());
  sockaddr_storage storage{};
  unsigned length = to_sockaddr(address, storage);
  if (::bind(fd->get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) return tl::unexpected(last_os_error());
  // Clamped before the cast so that a large setting cannot turn negative: 4294967295 becomes
  // 2147483647.
  if (::listen(fd->get(), static_cast<int>(std::min<std::uint32_t>(config_.backlog, 0x7fffffff))) != 0) {
    return tl::unexpected(last_os_error());
  }
  // Read back from the socket because port 0 lets the system choose; the real port is known only
  // after bind.
  auto bound = socket_local_address(fd->get());
  if (!bound) return tl::unexpected(bound.error());
  spdlog::debug("[libp2p_tcp] TCP listener bound and listening local_addr={} backlog={}", bound->to_string(),
                config_.backlog);
  std::unique_ptr<IfWatcher> watcher;
  if (is_unspecified(bound->ip)) {
    auto made = watcher_factory_();
    if (!made) return tl::unexpected(made.error());
    watcher = std::move(*made);
  }
  auto socket = FdReadiness::register_fd(io_, std::move(*fd));
  if (!socket) return tl::unexpected(socket.error());
  return TcpListenStream::make(id, std::move(*socket), std::move(watcher), timers_, io_);
}

tl::expected<void, TransportError<IoError>> TcpTransport::listen_on(ListenerId id, const Multiaddr& address) {
  auto socket_address = tcp_multiaddr_to_socketaddr(address);
  if (!socket_address) return tl::unexpected(TransportError<IoError>::not_supported(address));
  spdlog::debug("[libp2p_tcp] listening on {}", socket_address->to_string());
  auto stream = open_listener(id, *socket_address);
  if (!stream) return tl::unexpected(TransportError<IoError>::other(std::move(stream.error())));
  // Must stay ahead of the move of the stream below, since the reference may point into it.
  const SocketAddr& bound = stream->listen_addr();
  if (!is_unspecified(bound.ip)) pending_events_.push_back(Event::NewAddress{id, tcp_ip_to_multiaddr(bound.ip, bound.port)});
  listeners_.push_back(std::make_unique<Listener>(Listener{std::move(*stream)}));
  return {};
}

bool TcpTransport::remove_listener(ListenerId id) {
  auto found = std::find_if(listeners_.begin(), listeners_.end(),
                            [&](const auto& listener) { return listener->stream.id() == id; });
  if (found == listeners_.end()) return false;
  (*found)->stream.close();
  return true;
}

tl::expected<TcpTransport::ConnectionFuture, TransportError<IoError>> TcpTransport::dial(const Multiaddr& address,
                                                                                       DialOpts options) {
  auto socket_address = tcp_multiaddr_to_socketaddr(address);
  if (!socket_address || socket_address->port == 0 || is_unspecified(socket_address->ip)) {
    return tl::unexpected(TransportError<IoError>::not_supported(address));
  }
  spdlog::debug("[libp2p_tcp] dialing address address={}", socket_address->to_string());
  auto fd = tcp_create_socket(config_, *socket_address, options.port_use);
  if (!fd) return tl::unexpected(TransportError<IoError>::other(std::move(fd.error())));
  return ConnectionFuture(std::make_unique<DialFuture>(io_, timers_, std::move(*fd), *socket_address));
}

Poll<TcpTransport::Event> TcpTransport::poll(Context& cx) {
  spdlog::trace("[libp2p_tcp] Transport::poll");
  // Queued events go out first, one per call, before any listener is polled.
  if (!pending_events_.empty()) {
    Event event = std::move(pending_events_.front());
    pending_events_.pop_front();
    return event;
  }
  // Round robin over the listeners that were woken, starting after the last one served.
  std::size_t index = next_listener_;
  // The count bounds the scan to one visit per listener even when some are erased. With three
  // listeners and a start at 2, the order is 2, 0, 1.
  for (std::size_t remaining = listeners_.size(); remaining > 0 && !listeners_.empty(); --remaining) {
    index %= listeners_.size();
    Listener& listener = *listeners_[index];
    if (!listener.wake->take(cx)) {
      ++index;
      continue;
    }
    // The listener is given its own wake, not the task's, so that waking it also marks it as
    // ready.
    Context listener_cx{Waker(listener.wake)};
    auto polled = listener.stream.poll_next(listener_cx);
    if (polled.is_pending()) {
      ++index;
      continue;
    }
    std::optional<Event> event = polled.take();
    // An empty event means the stream has ended; this is where a listener leaves the list.
    if (!event) {
      listeners_.erase(listeners_.begin() + static_cast<std::ptrdiff_t>(index));  // the next one moves here
      continue;
    }
    // A listener that yielded may have more; the caller polls again after an event.
    listener.wake->mark_ready();
    // May equal the size of the list; the modulo at the top of the loop wraps it.
    next_listener_ = index + 1;
    return std::move(*event);
  }
  return pending;
}

}  // namespace corvetail::p2p
