#pragma once
// The tasks of a connection's life, and the dial attempts a pending dial races.
//
//   auto attempts = build_dial_attempts(addresses, peer, Endpoint::Dialer, PortUse::Reuse, transport);
//   executor(pending_outgoing_task(id, DialAttempts(std::move(attempts), 3), std::move(abort), events));
//   executor(established_task(id, peer, std::move(connection), std::move(commands), std::move(events)));
// A pending task reports exactly one PendingTaskEvent; an established task reports the
// connection's events and ends with exactly one Closed (unless its pool is gone). Each task
// looks at its abort signal or its commands before the work they guard.
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "p2p/core/futures_unordered.hpp"
#include "p2p/core/muxed_connection.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/transport.hpp"
#include "p2p/swarm/connection.hpp"
#include "p2p/swarm/connection_channel.hpp"
#include "p2p/swarm/pool_types.hpp"

namespace corvetail::p2p {

using MuxedTransport = Transport<MuxedConnection, IoError>;

/// The end of one address of a dial.
struct DialAttemptOutcome {
  Multiaddr address;
  tl::expected<MuxedConnection, TransportError<IoError>> result;
};
using DialAttempt = BoxFuture<DialAttemptOutcome>;

/// One attempt per address, in order. An address naming another peer fails at once with
/// MultiaddrNotSupported without reaching the transport.
std::vector<DialAttempt> build_dial_attempts(const std::vector<Multiaddr>& addresses, const std::optional<PeerId>& peer,
                                             Endpoint role_override, PortUse port_use, MuxedTransport& transport);

/// The attempts of one dial, at most `concurrency` at a time; a failed attempt is replaced by
/// the next waiting one and the first success wins.
class DialAttempts {
 public:
  struct Won {
    Multiaddr address;
    MuxedConnection connection;
    DialErrors errors;
  };

  DialAttempts(std::vector<DialAttempt> attempts, std::uint8_t concurrency);
  /// The winner with the errors so far, or every error.
  Poll<tl::expected<Won, DialErrors>> poll(Context& cx);

 private:
  FuturesUnordered<DialAttemptOutcome> running_;
  std::deque<DialAttempt> waiting_;
  DialErrors errors_;
};

/// A pending task's one report.
struct PendingTaskEvent {
  struct Established {
    ConnectionId id;
    PeerId peer;
    MuxerPtr muxer;
    /// Dials only: the winning address and the errors of the attempts that failed before it.
    std::optional<std::pair<Multiaddr, DialErrors>> dial;
  };
  struct Failed {
    ConnectionId id;
    std::variant<PendingOutboundFailure, PendingInboundFailure> error;
  };
  std::variant<Established, Failed> value;
};

using PendingEventSender = SlotSender<PendingTaskEvent>;
/// The pending side's abort signal: it fires when the pool drops its half.
using AbortReceiver = OneshotReceiver<char>;
using IncomingUpgrade = BoxFuture<tl::expected<MuxedConnection, IoError>>;

BoxFuture<void> pending_outgoing_task(ConnectionId id, DialAttempts attempts, AbortReceiver abort,
                                      PendingEventSender events);
BoxFuture<void> pending_incoming_task(ConnectionId id, IncomingUpgrade upgrade, AbortReceiver abort,
                                      PendingEventSender events);

/// Pool to established task.
template <class C>
struct ConnectionCommand {
  struct NotifyHandler {
    C event;
  };
  struct Close {};
  std::variant<NotifyHandler, Close> value;
};

/// Established task to pool; `Closed` is always the last.
template <class E>
struct ConnectionTaskEvent {
  struct Notify {
    E event;
  };
  struct AddressChange {
    Multiaddr new_address;
  };
  struct Closed {
    std::optional<ConnectionError> error;
  };
  ConnectionId id;
  PeerId peer;
  std::variant<Notify, AddressChange, Closed> value;
};

template <ConnectionHandler H>
class EstablishedTask final : public Future<void> {
 public:
  using Command = ConnectionCommand<typename H::FromBehaviour>;
  using TaskEvent = ConnectionTaskEvent<typename H::ToBehaviour>;

  EstablishedTask(ConnectionId id, PeerId peer, Connection<H> connection, SlotReceiver<Command> commands,
                  SlotSender<TaskEvent> events)
      : id_(id),
        peer_(std::move(peer)),
        connection_(std::move(connection)),
        commands_(std::move(commands)),
        events_(std::move(events)) {}

  Poll<void> poll(Context& cx) override {
    for (;;) {
      if (send_outgoing(cx).is_pending()) return pending;
      if (finished_) return ready;
      if (closing_) {
        if (drive_close(cx).is_pending()) return pending;
        continue;
      }
      auto command = commands_.poll_recv(cx);
      if (command.is_ready()) {
        if (!command->has_value()) return ready;  // the pool is gone
        if (auto* notify = std::get_if<typename Command::NotifyHandler>(&(*command)->value)) {
          connection_->on_behaviour_event(std::move(notify->event));
        } else {
          begin_close(std::nullopt, true);
        }
        continue;
      }
      auto output = connection_->poll(cx);
      if (output.is_pending()) return pending;
      if (!output->has_value()) {
        begin_close(std::move(output->error()), false);
        continue;
      }
      auto& value = output->value().value;
      using Output = ConnectionOutput<typename H::ToBehaviour>;
      if (auto* handler_event = std::get_if<typename Output::Handler>(&value)) {
        queue(typename TaskEvent::Notify{std::move(handler_event->event)});
      } else {
        queue(typename TaskEvent::AddressChange{std::move(std::get<typename Output::AddressChange>(value).new_address)});
      }
    }
  }

 private:
  struct Closing {
    H handler;
    MuxerPtr muxer;
    std::optional<ConnectionError> error;
    bool graceful;
    bool handler_drained = false;
  };

  template <class V>
  void queue(V value) {
    outgoing_.emplace(TaskEvent{id_, peer_, std::move(value)});
  }

  // Places the waiting event, then waits while the channel is over its buffer. A pool that
  // is gone drops the event.
  Poll<void> send_outgoing(Context& cx) {
    if (!outgoing_ && !placed_) return ready;
    auto readiness = events_.poll_ready(cx);
    if (readiness.is_pending()) return pending;
    if (outgoing_) {
      if (*readiness == SendReadiness::Room) {
        (void)events_.try_send(std::move(*outgoing_));
        placed_ = true;
      }
      outgoing_.reset();
      return send_outgoing(cx);
    }
    placed_ = false;
    return ready;
  }

  void begin_close(std::optional<ConnectionError> error, bool graceful) {
    commands_.close();
    auto [handler, muxer] = std::move(*connection_).close();
    connection_.reset();
    closing_.emplace(Closing{std::move(handler), std::move(muxer), std::move(error), graceful});
  }

  // Forwards the handler's remaining events, closes the muxer when graceful, sends Closed.
  Poll<void> drive_close(Context& cx) {
    if (!closing_->handler_drained) {
      auto remaining = closing_->handler.poll_close(cx);
      if (remaining.is_pending()) return pending;
      if (remaining->has_value()) {
        queue(typename TaskEvent::Notify{std::move(**remaining)});
        return ready;
      }
      closing_->handler_drained = true;
    }
    if (closing_->graceful) {
      auto closed = closing_->muxer->poll_close(cx);
      if (closed.is_pending()) return pending;
      if (!closed->has_value()) closing_->error = ConnectionError::io(closed->error());
    }
    closing_->muxer.reset();
    queue(typename TaskEvent::Closed{std::move(closing_->error)});
    closing_.reset();
    finished_ = true;
    return ready;
  }

  ConnectionId id_;
  PeerId peer_;
  std::optional<Connection<H>> connection_;
  SlotReceiver<Command> commands_;
  SlotSender<TaskEvent> events_;
  std::optional<TaskEvent> outgoing_;
  bool placed_ = false;
  std::optional<Closing> closing_;
  bool finished_ = false;
};

template <ConnectionHandler H>
BoxFuture<void> established_task(ConnectionId id, PeerId peer, Connection<H> connection,
                                 SlotReceiver<ConnectionCommand<typename H::FromBehaviour>> commands,
                                 SlotSender<ConnectionTaskEvent<typename H::ToBehaviour>> events) {
  return std::make_unique<EstablishedTask<H>>(id, std::move(peer), std::move(connection), std::move(commands),
                                              std::move(events));
}

}  // namespace corvetail::p2p
