#include "p2p/transports/tcp/listen_stream.hpp"

#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <cerrno>

#include "p2p/core/log_budget.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/transports/tcp/os_error.hpp"
#include "p2p/transports/tcp/tcp_stream.hpp"

// Lines that peers can trigger at will are held to a budget.
namespace {
corvetail::p2p::LogBudget accepted_log{"[libp2p_tcp]", "accepted connection"};
corvetail::p2p::LogBudget accept_failure_log{"[libp2p_tcp]", "failed accept"};
// Accepts drive the heartbeat too: a flood of connections would repeat it without end.
corvetail::p2p::LogBudget heartbeat_log{"[libp2p_tcp]", "listener heartbeat", 4};
}  // namespace

namespace corvetail::p2p {

namespace {

bool same_family(const IpAddress& a, const IpAddress& b) { return a.index() == b.index(); }

struct Accepted {
  UniqueFd fd;
  SocketAddr remote;
};

// One accept4; WouldBlock when no connection is waiting.
IoResult<Accepted> accept_one(int listener) {
  for (;;) {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&storage), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      UniqueFd owned(fd);
      auto remote = from_sockaddr(storage);
      if (!remote) return tl::unexpected(IoError(IoErrorKind::Unsupported, "peer address of an unknown family"));
      return Accepted{std::move(owned), *remote};
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return tl::unexpected(IoError(IoErrorKind::WouldBlock));
    return tl::unexpected(last_os_error());
  }
}

}  // namespace

IoResult<TcpListenStream> TcpListenStream::make(ListenerId id, FdReadiness socket, std::unique_ptr<IfWatcher> watcher,
                                                std::shared_ptr<TimerSource> timers, asio::io_context& io) {
  auto listen_addr = socket_local_address(socket.fd());
  if (!listen_addr) return tl::unexpected(listen_addr.error());
  return TcpListenStream(id, std::move(socket), *listen_addr, std::move(watcher), std::move(timers), io);
}

TcpListenStream::TcpListenStream(ListenerId id, FdReadiness socket, SocketAddr listen_addr,
                                 std::unique_ptr<IfWatcher> watcher, std::shared_ptr<TimerSource> timers,
                                 asio::io_context& io)
    : id_(id),
      socket_(std::move(socket)),
      listen_addr_(listen_addr),
      watcher_(std::move(watcher)),
      timers_(std::move(timers)),
      io_(&io) {}

void TcpListenStream::close() {
  if (closed_) return;
  pending_event_ = Event::ListenerClosed{id_, {}};
  closed_ = true;
  if (close_listener_waker_) close_listener_waker_->wake();
}

void TcpListenStream::heartbeat() {
  ++poll_count_;
  if (poll_count_ % kHeartbeatPolls == 0 && heartbeat_log.allow()) {
    spdlog::info("[libp2p_tcp] TCP listener heartbeat listen_addr={} poll_count={} accept_pending={}",
                 listen_addr_.to_string(), poll_count_, accept_pending_);
  }
}

Poll<std::optional<TcpListenStream::Event>> TcpListenStream::poll_next(Context& cx) {
  heartbeat();
  if (pause_) {
    if (pause_->poll(cx).is_pending()) return pending;
    pause_.reset();
  }
  if (pending_event_) {
    Event event = std::move(*pending_event_);
    pending_event_.reset();
    return std::optional<Event>(std::move(event));
  }
  if (closed_) return std::optional<Event>();
  if (watcher_) {
    auto event = poll_if_addr(cx);
    if (event.is_ready()) return std::optional<Event>(event.take());
  }
  auto accepted = poll_accept(cx);
  if (accepted.is_pending()) return pending;
  return std::optional<Event>(accepted.take());
}

Poll<TcpListenStream::Event> TcpListenStream::poll_if_addr(Context& cx) {
  std::uint16_t port = listen_addr_.port;
  std::uint64_t passes = 0;
  for (;;) {
    auto next = watcher_->poll_next(cx);
    if (next.is_pending()) return pending;
    ++passes;
    if (passes % kSpinWarningPasses == 0) {
      spdlog::warn("[libp2p_tcp] [IF-WATCH-SPIN] tcp poll_if_addr {} iters sin ceder (listener {})", passes,
                   id_.debug());
    }
    IoResult<IfEvent> result = next.take();
    if (!result) return listener_error(std::move(result.error()));
    const IfEvent& event = *result;
    bool up = event.kind == IfEvent::Kind::Up;
    if (!same_family(event.network.address, listen_addr_.ip)) {
      if (passes % 1000 == 1) {
        if (up) {
          spdlog::warn("[libp2p_tcp] [IF-WATCH-SPIN] evento Up descartado (familia no casa): {} (listener {})",
                       ip_to_string(event.network.address), id_.debug());
        } else {
          spdlog::warn("[libp2p_tcp] [IF-WATCH-SPIN] evento Down descartado (familia no casa): {} (listener {})",
                       ip_to_string(event.network.address), id_.debug());
        }
      }
      continue;
    }
    Multiaddr address = tcp_ip_to_multiaddr(event.network.address, port);
    if (up) {
      spdlog::debug("[libp2p_tcp] New listen address address={}", address);
      return Event(Event::NewAddress{id_, std::move(address)});
    }
    spdlog::debug("[libp2p_tcp] Expired listen address address={}", address);
    return Event(Event::AddressExpired{id_, std::move(address)});
  }
}

Poll<TcpListenStream::Event> TcpListenStream::poll_accept(Context& cx) {
  // The listener is polled on every pass of the swarm: while nothing can have arrived since
  // the last empty accept, it makes no system call.
  if (drained_ && socket_.still_awaiting_readable(cx)) {
    ++accept_pending_;
    close_listener_waker_ = cx.waker();
    return pending;
  }
  bool retried = false;
  for (;;) {
    auto accepted = accept_one(socket_.fd());
    drained_ = false;
    if (accepted) {
      if (accepted_log.allow()) {
        spdlog::info("[libp2p_tcp] TCP accept produced inbound stream remote_addr={}", accepted->remote.to_string());
      }
      auto local = socket_local_address(accepted->fd.get());
      if (!local) return listener_error(std::move(local.error()));
      auto stream = FdReadiness::register_fd(*io_, std::move(accepted->fd));
      if (!stream) return listener_error(std::move(stream.error()));
      Multiaddr local_addr = tcp_ip_to_multiaddr(local->ip, local->port);
      Multiaddr send_back_addr = tcp_ip_to_multiaddr(accepted->remote.ip, accepted->remote.port);
      spdlog::debug("[libp2p_tcp] Incoming connection from remote at local remote_address={} local_address={}",
                    send_back_addr, local_addr);
      auto upgrade = ready_future<tl::expected<StreamBox, IoError>>(
          StreamBox(std::make_unique<TcpStream>(std::move(*stream), *io_, timers_)));
      return Event(Event::Incoming{id_, std::move(upgrade), std::move(local_addr), std::move(send_back_addr)});
    }
    if (accepted.error().kind() != IoErrorKind::WouldBlock) {
      if (accept_failure_log.allow()) spdlog::warn("[libp2p_tcp] TCP accept failed error={}", accepted.error().debug());
      return listener_error(std::move(accepted.error()));
    }
    if (!retried && socket_.await_readable(cx)) {
      retried = true;
      continue;
    }
    ++accept_pending_;
    drained_ = true;
    close_listener_waker_ = cx.waker();
    return pending;
  }
}

TcpListenStream::Event TcpListenStream::listener_error(IoError error) {
  pause_ = timers_->sleep(kSleepOnError);
  return Event(Event::ListenerError{id_, std::move(error)});
}

}  // namespace corvetail::p2p
