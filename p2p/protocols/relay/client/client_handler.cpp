#include "p2p/protocols/relay/client/client_handler.hpp"

#include <deque>

#include <spdlog/spdlog.h>

#include "p2p/core/futures_unordered.hpp"
#include "p2p/protocols/relay/client_exchanges.hpp"
#include "p2p/swarm/stream_events.hpp"

namespace corvetail::p2p::relay::client {
namespace {

using ReserveResult = tl::expected<ReservationTerms, ReserveError>;
using ConnectResult = tl::expected<OutboundCircuit, ConnectError>;
using StopRead = tl::expected<InboundCircuit, StopStreamError>;

// A request waiting for its HOP stream; its time-out already runs.
struct WaitingReserve {
  ToListener to_listener;
  std::unique_ptr<Sleep> deadline;
};
struct WaitingConnect {
  CircuitReply reply;
  PeerId dst_peer_id;
  std::unique_ptr<Sleep> deadline;
};
using Waiter = std::variant<WaitingReserve, WaitingConnect>;

struct ReserveOutcome {
  std::optional<ReserveResult> result;  // nothing: ran out of time
  ToListener to_listener;
};
struct ConnectOutcome {
  std::optional<ConnectResult> result;
  CircuitReply reply;
};

struct Absent {};
struct Accepted {
  std::unique_ptr<Sleep> renewal_timer;
  std::deque<ListenerMessage> pending_messages;
  ToListener to_listener;
};
struct Renewing {
  std::deque<ListenerMessage> pending_messages;
};
using ReservationState = std::variant<Absent, Accepted, Renewing>;

IoError timed_out() { return IoError(IoErrorKind::TimedOut); }

const char* send_error_text(SendError<ListenerMessage>::Kind kind) {
  return kind == SendError<ListenerMessage>::Kind::Full ? "SendError { kind: Full }"
                                                        : "SendError { kind: Disconnected }";
}

}  // namespace

struct Handler::State {
  State(PeerId local, PeerId remote, Multiaddr remote_addr, std::shared_ptr<TimerSource> timers, HandlerLimits limits)
      : local_peer_id(std::move(local)),
        remote_peer_id(std::move(remote)),
        remote_addr(std::move(remote_addr)),
        timers(std::move(timers)),
        limits(limits) {}

  PeerId local_peer_id;
  PeerId remote_peer_id;
  Multiaddr remote_addr;
  std::shared_ptr<TimerSource> timers;
  HandlerLimits limits;
  std::deque<Event> queued_requests;
  std::deque<std::optional<Waiter>> stream_waiters;  // emptied slot: the request was dropped at capacity
  std::size_t waiting_reserves = 0;
  std::size_t waiting_connects = 0;
  FuturesUnordered<ReserveOutcome> reserve_requests;
  FuturesUnordered<ConnectOutcome> connect_requests;
  FuturesUnordered<std::optional<StopRead>> incoming_circuits;
  std::deque<BoxFuture<std::optional<tl::expected<void, StopStreamError>>>> denials;  // oldest first
  ReservationState reservation;

  void request_hop_stream(std::optional<Waiter> waiter) {
    stream_waiters.push_back(std::move(waiter));
    queued_requests.push_back(Event::OutboundStreamRequest{ProtocolOffer<ReadyUpgrade, std::monostate>(
        ReadyUpgrade{std::string(kHopProtocol)}, {}, limits.hop_negotiation_timeout)});
  }

  void start_reserve(ToListener to_listener) {
    if (waiting_reserves + reserve_requests.size() >= limits.max_requests) {
      spdlog::warn("Dropping in-flight reservation request because we are at capacity");
      return request_hop_stream(std::nullopt);
    }
    ++waiting_reserves;
    request_hop_stream(WaitingReserve{std::move(to_listener), timers->sleep(limits.exchange_timeout)});
  }

  void on_command(command::Reserve& c) { start_reserve(std::move(c.to_listener)); }
  void on_command(command::OpenCircuit& c) {
    if (waiting_connects + connect_requests.size() >= limits.max_requests) {
      spdlog::warn("Dropping in-flight connect request because we are at capacity");
      return request_hop_stream(std::nullopt);
    }
    ++waiting_connects;
    request_hop_stream(WaitingConnect{std::move(c.reply), c.dst_peer_id, timers->sleep(limits.exchange_timeout)});
  }

  std::optional<Waiter> take_waiter() {
    if (stream_waiters.empty()) return std::nullopt;
    auto waiter = std::move(stream_waiters.front());
    stream_waiters.pop_front();
    if (waiter) std::holds_alternative<WaitingReserve>(*waiter) ? --waiting_reserves : --waiting_connects;
    return waiter;
  }

  // Outbound streams are matched to requests purely by order.
  void on_outbound(StreamBox stream) {
    auto waiter = take_waiter();
    if (!waiter) return;
    if (auto* r = std::get_if<WaitingReserve>(&*waiter)) {
      reserve_requests.push(map_future(within(reserve(std::move(stream)), std::move(r->deadline)),
                                       [to_listener = std::make_shared<ToListener>(std::move(r->to_listener))](
                                           std::optional<ReserveResult> result) {
                                         return ReserveOutcome{std::move(result), std::move(*to_listener)};
                                       }));
      return;
    }
    auto& c = std::get<WaitingConnect>(*waiter);
    connect_requests.push(map_future(within(connect(std::move(stream), c.dst_peer_id), std::move(c.deadline)),
                                     [reply = std::make_shared<CircuitReply>(std::move(c.reply))](
                                         std::optional<ConnectResult> result) {
                                       return ConnectOutcome{std::move(result), std::move(*reply)};
                                     }));
  }

  void on_outbound_failed(const StreamUpgradeFailure<Infallible>& failure) {
    auto waiter = take_waiter();
    if (!waiter) return;
    using Kind = StreamUpgradeFailure<Infallible>::Kind;
    const bool unsupported = failure.kind() == Kind::NegotiationFailed;
    IoError io = failure.kind() == Kind::Timeout ? timed_out()
                 : failure.kind() == Kind::Io    ? failure.io_error()
                                                 : IoError(IoErrorKind::Other);
    if (auto* r = std::get_if<WaitingReserve>(&*waiter)) {
      ReserveError error = unsupported ? ReserveError{ReserveError::Kind::Unsupported, {}, {}}
                                       : ReserveError{ReserveError::Kind::Io, std::move(io), {}};
      return fail_reservation(std::move(error), std::move(r->to_listener));
    }
    ConnectError error = unsupported ? ConnectError{ConnectError::Kind::Unsupported, {}, {}}
                                     : ConnectError{ConnectError::Kind::Io, std::move(io), {}};
    std::get<WaitingConnect>(*waiter).reply.send(tl::unexpected(std::move(error)));
  }

  void on_inbound(StreamBox stream) {
    if (incoming_circuits.size() >= limits.max_requests) {
      spdlog::warn("Dropping inbound stream because we are at capacity");
      return;
    }
    incoming_circuits.push(within(read_stop_request(std::move(stream)), timers->sleep(limits.exchange_timeout)));
  }

  void fail_reservation(ReserveError error, ToListener to_listener) {
    if (auto sent = to_listener.try_send(ReservationResult(tl::unexpected(std::move(error)))); !sent) {
      spdlog::debug("Unable to send error to listener: {}", sent.error().kind == SendError<ListenerMessage>::Kind::Full
                                                                ? "send failed because channel is full"
                                                                : "send failed because receiver is gone");
    }
    reservation = Absent{};
  }

  event::ReservationReqAccepted accept_reservation(ReservationTerms terms, ToListener to_listener) {
    std::deque<ListenerMessage> pending_messages;
    bool renewal = false;
    if (auto* held = std::get_if<Accepted>(&reservation)) {
      pending_messages = std::move(held->pending_messages);
      renewal = true;
    } else if (auto* renewing = std::get_if<Renewing>(&reservation)) {
      pending_messages = std::move(renewing->pending_messages);
      renewal = true;
    }
    std::vector<Multiaddr> addrs;
    for (const auto& address : terms.addrs) {
      Multiaddr circuit = address.with(proto::P2pCircuit{});
      circuit.push(proto::P2p{local_peer_id});
      addrs.push_back(std::move(circuit));
    }
    pending_messages.push_back(ReservationResult(std::move(addrs)));
    reservation = Accepted{timers->sleep(terms.renew_after), std::move(pending_messages), std::move(to_listener)};
    return {renewal, terms.limit};
  }

  bool has_reservation() const { return !std::holds_alternative<Absent>(reservation); }

  std::deque<ListenerMessage>& pending_messages() {
    if (auto* held = std::get_if<Accepted>(&reservation)) return held->pending_messages;
    return std::get<Renewing>(reservation).pending_messages;
  }

  void deny_circuit(InboundCircuit circuit) {
    if (denials.size() >= limits.max_denials) {
      spdlog::warn("Dropping existing inbound circuit request to be denied from peer in favor of new one");
      denials.pop_front();
    }
    denials.push_back(within(deny(std::move(circuit), Status::NoReservation), timers->sleep(limits.exchange_timeout)));
  }

  std::optional<HandlerEvent> next_event(Context& cx);
  std::optional<HandlerEvent> poll_reservations(Context& cx, bool& again);
  std::optional<HandlerEvent> poll_circuits(Context& cx, bool& again);
  std::optional<HandlerEvent> poll_announcements(Context& cx, bool& again);
  void forward_to_listener(Context& cx);
  void poll_renewal(Context& cx, bool& again);
  void poll_denials(Context& cx, bool& again);
};

std::optional<HandlerEvent> Handler::State::poll_reservations(Context& cx, bool& again) {
  auto polled = reserve_requests.poll_next(cx);
  if (polled.is_pending() || !*polled) return std::nullopt;
  auto& outcome = **polled;
  if (outcome.result && *outcome.result) return accept_reservation(std::move(**outcome.result), std::move(outcome.to_listener));
  ReserveError error = outcome.result ? std::move(outcome.result->error())
                                      : ReserveError{ReserveError::Kind::Io, timed_out(), {}};
  fail_reservation(std::move(error), std::move(outcome.to_listener));
  again = true;
  return std::nullopt;
}

std::optional<HandlerEvent> Handler::State::poll_circuits(Context& cx, bool& again) {
  auto polled = connect_requests.poll_next(cx);
  if (polled.is_pending() || !*polled) return std::nullopt;
  auto& outcome = **polled;
  again = true;
  if (!outcome.result) {
    if (!outcome.reply.send(tl::unexpected(ConnectError{ConnectError::Kind::Io, timed_out(), {}}))) {
      spdlog::debug("Unable to send error to dialer");
    }
    reservation = Absent{};
    return std::nullopt;
  }
  if (!*outcome.result) {
    outcome.reply.send(tl::unexpected(std::move(outcome.result->error())));
    return std::nullopt;
  }
  auto& circuit = **outcome.result;
  const auto limit = circuit.limit;
  if (!outcome.reply.send(std::make_unique<RelayedConnection>(std::move(circuit.stream), std::move(circuit.read_buffer)))) {
    spdlog::debug("Dropping newly established circuit because the listener is gone");
    return std::nullopt;
  }
  again = false;
  return event::OutboundCircuitEstablished{limit};
}

std::optional<HandlerEvent> Handler::State::poll_announcements(Context& cx, bool& again) {
  auto polled = incoming_circuits.poll_next(cx);
  if (polled.is_pending() || !*polled) return std::nullopt;
  auto& outcome = **polled;
  again = true;
  if (!outcome) {
    spdlog::debug("An inbound circuit request timed out: {}s",
                  std::chrono::duration_cast<std::chrono::seconds>(limits.exchange_timeout).count());
    return std::nullopt;
  }
  if (!*outcome) {
    spdlog::debug("An inbound circuit request failed: {}", outcome->error().to_string());
    return std::nullopt;
  }
  InboundCircuit& circuit = **outcome;
  if (!has_reservation()) {
    deny_circuit(std::move(circuit));
    return std::nullopt;
  }
  PeerId src = circuit.src_peer_id;
  auto limit = circuit.limit;
  pending_messages().push_back(IncomingConnection{std::make_unique<RelayedConnection>(accept(std::move(circuit))), src,
                                                  remote_peer_id, remote_addr});
  again = false;
  return event::InboundCircuitEstablished{std::move(src), limit};
}

void Handler::State::forward_to_listener(Context& cx) {
  auto* held = std::get_if<Accepted>(&reservation);
  if (held == nullptr || held->pending_messages.empty()) return;
  auto ready = held->to_listener.poll_ready(cx);
  if (ready.is_pending()) return;
  if (!ready.take()) {
    spdlog::debug("Channel to listener failed: SendError {{ kind: Disconnected }}");
    reservation = Absent{};
    return;
  }
  auto sent = held->to_listener.try_send(std::move(held->pending_messages.front()));
  if (!sent) {
    if (sent.error().kind == SendError<ListenerMessage>::Kind::Full) {
      held->pending_messages.front() = std::move(sent.error().value);  // another sender took the room
      return;
    }
    spdlog::debug("Failed to sent pending message to listener: {}", send_error_text(sent.error().kind));
    reservation = Absent{};
    return;
  }
  held->pending_messages.pop_front();
}

void Handler::State::poll_renewal(Context& cx, bool& again) {
  auto* held = std::get_if<Accepted>(&reservation);
  if (held == nullptr || held->renewal_timer->poll(cx).is_pending()) return;
  ToListener to_listener = std::move(held->to_listener);
  reservation = Renewing{std::move(held->pending_messages)};
  start_reserve(std::move(to_listener));
  again = true;
}

void Handler::State::poll_denials(Context& cx, bool& again) {
  for (auto it = denials.begin(); it != denials.end(); ++it) {
    auto polled = (*it)->poll(cx);
    if (polled.is_pending()) continue;
    auto outcome = polled.take();
    denials.erase(it);
    if (!outcome) {
      spdlog::debug("Denying inbound circuit timed out");
    } else if (!*outcome) {
      spdlog::debug("Denying inbound circuit failed: {}", outcome->error().to_string());
    }
    again = true;
    return;
  }
}

std::optional<HandlerEvent> Handler::State::next_event(Context& cx) {
  for (bool again = true; again;) {
    again = false;
    if (auto e = poll_reservations(cx, again)) return e;
    if (again) continue;
    if (auto e = poll_circuits(cx, again)) return e;
    if (again) continue;
    if (!queued_requests.empty()) return std::nullopt;  // the caller hands out the stream request first
    if (auto e = poll_announcements(cx, again)) return e;
    if (again) continue;
    forward_to_listener(cx);
    poll_renewal(cx, again);
    if (again) continue;
    poll_denials(cx, again);
  }
  return std::nullopt;
}

Handler::Handler(PeerId local_peer_id, PeerId remote_peer_id, Multiaddr remote_addr,
                 std::shared_ptr<TimerSource> timers, HandlerLimits limits)
    : state_(std::make_unique<State>(std::move(local_peer_id), std::move(remote_peer_id), std::move(remote_addr),
                                     std::move(timers), limits)) {}
Handler::Handler(Handler&&) noexcept = default;
Handler& Handler::operator=(Handler&&) noexcept = default;
Handler::~Handler() = default;

ProtocolOffer<ReadyUpgrade, std::monostate> Handler::listen_protocol() const {
  return {ReadyUpgrade{std::string(kStopProtocol)}, {}};
}

bool Handler::connection_keep_alive() const { return state_->has_reservation(); }

Poll<Handler::Event> Handler::poll(Context& cx) {
  auto event = state_->next_event(cx);
  if (event) return Event(Event::Notify{std::move(*event)});
  if (!state_->queued_requests.empty()) {
    Event request = std::move(state_->queued_requests.front());
    state_->queued_requests.pop_front();
    return request;
  }
  return pending;
}

void Handler::on_behaviour_event(HandlerCommand command) {
  std::visit([&](auto& c) { state_->on_command(c); }, command);
}

void Handler::on_connection_event(ConnectionEventOf<Handler> event) { forward_stream_events(event, *state_); }

}  // namespace corvetail::p2p::relay::client
