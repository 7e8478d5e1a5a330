#pragma once
// TcpListenStream: the event source of one TCP listener.
//
// Each poll yields at most one event: an accepted connection (Incoming), an address the
// listener gained or lost through its interface watcher (NewAddress, AddressExpired), an
// error it survives (ListenerError, followed by a 100 ms pause), or its closing
// (ListenerClosed), after which the stream ends (poll_next answers std::nullopt).
// A listener bound to a specific IP has no watcher: its one address is announced by the
// transport's listen_on.
#include <cstdint>
#include <memory>
#include <optional>

#include "p2p/core/timer.hpp"
#include "p2p/core/transport.hpp"
#include "p2p/transports/tcp/fd_readiness.hpp"
#include "p2p/transports/tcp/if_watcher.hpp"

namespace corvetail::p2p {

class TcpListenStream {
 public:
  using Event = Transport<StreamBox, IoError>::Event;

  static constexpr std::uint64_t kHeartbeatPolls = 500;
  static constexpr std::uint64_t kSpinWarningPasses = 10000;
  static constexpr Duration kSleepOnError = std::chrono::milliseconds(100);

  /// Reads the bound address back from the socket; that failing is an error of listen_on.
  static IoResult<TcpListenStream> make(ListenerId id, FdReadiness socket, std::unique_ptr<IfWatcher> watcher,
                                        std::shared_ptr<TimerSource> timers, asio::io_context& io);

  /// The next event, pending, or std::nullopt once the stream has ended.
  Poll<std::optional<Event>> poll_next(Context& cx);
  /// Queues ListenerClosed and wakes the last empty poll; a closed listener stays as it is.
  void close();

  ListenerId id() const { return id_; }
  bool is_closed() const { return closed_; }
  const SocketAddr& listen_addr() const { return listen_addr_; }

 private:
  TcpListenStream(ListenerId id, FdReadiness socket, SocketAddr listen_addr, std::unique_ptr<IfWatcher> watcher,
                  std::shared_ptr<TimerSource> timers, asio::io_context& io);

  void heartbeat();
  Poll<Event> poll_if_addr(Context& cx);
  Poll<Event> poll_accept(Context& cx);
  Event listener_error(IoError error);

  ListenerId id_;
  FdReadiness socket_;
  SocketAddr listen_addr_;
  std::unique_ptr<IfWatcher> watcher_;
  std::shared_ptr<TimerSource> timers_;
  asio::io_context* io_;
  std::unique_ptr<Sleep> pause_;
  std::optional<Event> pending_event_;
  bool closed_ = false;
  bool drained_ = false;  // the last accept found nothing, after the wait in flight began
  std::optional<Waker> close_listener_waker_;
  std::uint64_t poll_count_ = 0;
  std::uint64_t accept_pending_ = 0;
};

}  // namespace corvetail::p2p
