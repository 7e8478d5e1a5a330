#include "p2p/protocols/relay/server_handler.hpp"

#include <map>

#include <spdlog/spdlog.h>

#include "p2p/protocols/relay/client_exchanges.hpp"
#include "p2p/swarm/stream_events.hpp"

namespace corvetail::p2p::relay::server {
namespace {

using HopRead = tl::expected<InboundHopRequest, HopRequestError>;
using StopResult = tl::expected<FramedStream::Parts, StopConnectError>;

struct StopOutcome {
  CircuitId circuit_id;
  std::optional<StopResult> result;  // nothing: ran out of time
};

struct Denial {
  std::optional<CircuitId> circuit_id;
  PeerId dst_peer_id;
  BoxFuture<tl::expected<void, CodecError>> answer;
};

struct AcceptOutcome {
  CircuitId circuit_id;
  PeerId dst_peer_id;
  tl::expected<FramedStream::Parts, CodecError> src;
  FramedStream::Parts dst;
};

struct RelayOutcome {
  CircuitId circuit_id;
  PeerId dst_peer_id;
  tl::expected<void, IoError> result;
};

struct ReservationAnswer {
  bool accepting;
  BoxFuture<tl::expected<void, CodecError>> answer;
};

struct PendingStop {
  CircuitId circuit_id;
  Framed src_framed;
  PeerId src_peer_id;
  ConnectionId src_connection_id;
};

std::uint64_t expiry_after(Duration lifetime) {
  return system_unix_seconds() + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(lifetime).count());
}

}  // namespace

struct Handler::State {
  State(HandlerLimits limits, std::shared_ptr<TimerSource> timers) : limits(limits), timers(std::move(timers)) {}

  HandlerLimits limits;
  std::shared_ptr<TimerSource> timers;
  std::deque<Event> queued;
  std::optional<Instant> idle_since;
  std::optional<ReservationAnswer> reservation_answer;
  std::unique_ptr<Sleep> active_reservation;
  FuturesUnordered<AcceptOutcome> circuit_accepts;
  std::deque<Denial> circuit_denials;  // oldest first
  FuturesUnordered<RelayOutcome> circuits;
  std::deque<PendingStop> pending_stops;
  std::map<CircuitId, PendingStop> active_stops;
  FuturesUnordered<std::optional<HopRead>> inbound_workers;
  FuturesUnordered<StopOutcome> outbound_workers;

  Limit wire() const {
    return wire_limit(std::chrono::duration_cast<std::chrono::seconds>(limits.max_circuit_duration),
                      limits.max_circuit_bytes);
  }

  void answer_reservation(bool accepting, BoxFuture<tl::expected<void, CodecError>> answer) {
    if (reservation_answer) spdlog::warn("Dropping existing deny/accept future in favor of new one");
    reservation_answer = ReservationAnswer{accepting, std::move(answer)};
  }

  void on_command(command::AcceptReservation& c) {
    if (c.addrs.empty()) {
      spdlog::debug(
          "Accepting relay reservation without providing external addresses of local node. Thus the remote node "
          "might not be able to advertise its relayed address.");
    }
    answer_reservation(true, answer_and_close(std::move(c.framed),
                                              reservation_accept(c.addrs, expiry_after(limits.reservation_duration), wire())));
  }
  void on_command(command::DenyReservation& c) {
    answer_reservation(false, answer_and_close(std::move(c.framed), hop_status(c.status)));
  }
  void on_command(command::DenyCircuit& c) {
    // Denials are short; past their bound the oldest one gives way (its stream is dropped).
    if (circuit_denials.size() >= limits.max_denials) circuit_denials.pop_front();
    circuit_denials.push_back(Denial{c.circuit_id, c.dst_peer_id, answer_and_close(std::move(c.framed), hop_status(c.status))});
  }
  void on_command(command::OpenStopStream& c) {
    pending_stops.push_back(PendingStop{c.circuit_id, std::move(c.src_framed), c.src_peer_id, c.src_connection_id});
    queued.push_back(Event::OutboundStreamRequest{
        ProtocolOffer<ReadyUpgrade, std::monostate>(ReadyUpgrade{std::string(kStopProtocol)}, {},
                                                    limits.stop_negotiation_timeout)});
  }
  void on_command(command::AcceptAndRelayCircuit& c) {
    auto accepting = accept_circuit(std::move(c.src_framed), wire());
    circuit_accepts.push(map_future(std::move(accepting),
                                    [id = c.circuit_id, dst_peer = c.dst_peer_id, dst = std::make_shared<FramedStream::Parts>(
                                                                                      std::move(c.dst))](auto src) {
                                      return AcceptOutcome{id, dst_peer, std::move(src), std::move(*dst)};
                                    }));
  }

  void on_inbound(StreamBox stream) {
    if (inbound_workers.size() >= limits.max_exchanges) {
      spdlog::warn("Dropping inbound stream because we are at capacity");
      return;
    }
    inbound_workers.push(within(read_hop_request(std::move(stream)), timers->sleep(limits.exchange_timeout)));
  }

  // Streams are asked for one per pending STOP, in order, so the front one is this stream's.
  std::optional<PendingStop> take_pending_stop() {
    if (pending_stops.empty()) return std::nullopt;
    PendingStop stop = std::move(pending_stops.front());
    pending_stops.pop_front();
    return stop;
  }

  void on_outbound(StreamBox stream) {
    auto stop = take_pending_stop();
    if (!stop) return;
    if (outbound_workers.size() >= limits.max_exchanges) {
      spdlog::warn("Dropping outbound stream because we are at capacity");
    } else {
      const CircuitId id = stop->circuit_id;
      outbound_workers.push(map_future(
          within(stop_exchange(std::move(stream), stop->src_peer_id, wire()), timers->sleep(limits.exchange_timeout)),
          [id](std::optional<StopResult> result) { return StopOutcome{id, std::move(result)}; }));
    }
    const CircuitId id = stop->circuit_id;
    active_stops.emplace(id, std::move(*stop));
  }

  void on_outbound_failed(const StreamUpgradeFailure<Infallible>& failure) {
    auto stop = take_pending_stop();
    if (!stop) return;
    using Kind = StreamUpgradeFailure<Infallible>::Kind;
    StopConnectError error{StopConnectError::Kind::Io, IoError(IoErrorKind::Other), std::nullopt};
    switch (failure.kind()) {
      case Kind::Timeout: error.io = IoError(IoErrorKind::TimedOut); break;
      case Kind::NegotiationFailed: error = StopConnectError{StopConnectError::Kind::Unsupported, {}, {}}; break;
      case Kind::Io: error.io = failure.io_error(); break;
      case Kind::Upgrade: break;
    }
    queued.push_back(Event::Notify{report::StopStreamFailed{stop->circuit_id, stop->src_peer_id, stop->src_connection_id,
                                                            std::move(stop->src_framed), Status::ConnectionFailed,
                                                            std::move(error)}});
  }

  std::optional<HandlerReport> next_report(Context& cx);
};

std::optional<HandlerReport> Handler::State::next_report(Context& cx) {
  if (auto ended = circuits.poll_next(cx); ended.is_ready() && *ended) {
    auto& outcome = **ended;
    std::optional<IoError> error;
    if (!outcome.result) error = outcome.result.error();
    return report::CircuitEnded{outcome.circuit_id, outcome.dst_peer_id, std::move(error)};
  }
  for (;;) {
    auto read = inbound_workers.poll_next(cx);
    if (read.is_pending() || !*read) break;
    auto& outcome = **read;
    if (!outcome) {
      spdlog::debug("Inbound stream operation timed out: {}s",
                    std::chrono::duration_cast<std::chrono::seconds>(limits.exchange_timeout).count());
      continue;
    }
    if (!*outcome) {
      spdlog::debug("Inbound stream operation failed: {}", outcome->error().to_string());
      continue;
    }
    auto& request = **outcome;
    if (std::holds_alternative<ReserveRequest>(request.request)) {
      return report::ReservationRequested{std::move(request.framed), active_reservation != nullptr};
    }
    return report::CircuitRequested{std::move(request.framed), std::get<ConnectRequest>(request.request).destination};
  }
  if (auto stop = outbound_workers.poll_next(cx); stop.is_ready() && *stop) {
    auto& outcome = **stop;
    auto filed = active_stops.find(outcome.circuit_id);
    if (filed != active_stops.end()) {
      PendingStop record = std::move(filed->second);
      active_stops.erase(filed);
      if (outcome.result && *outcome.result) {
        return report::StopStreamReady{record.circuit_id, record.src_peer_id, record.src_connection_id,
                                       std::move(record.src_framed), std::move(**outcome.result)};
      }
      StopConnectError error = outcome.result
                                   ? std::move(outcome.result->error())
                                   : StopConnectError{StopConnectError::Kind::Io, IoError(IoErrorKind::TimedOut), {}};
      const Status status = outcome.result ? status_for_source(error) : Status::ConnectionFailed;
      return report::StopStreamFailed{record.circuit_id, record.src_peer_id, record.src_connection_id,
                                      std::move(record.src_framed), status, std::move(error)};
    }
  }
  for (auto it = circuit_denials.begin(); it != circuit_denials.end(); ++it) {
    auto sent = it->answer->poll(cx);
    if (sent.is_pending()) continue;
    auto result = sent.take();
    Denial denial = std::move(*it);
    circuit_denials.erase(it);
    if (result) return report::CircuitDenialSent{denial.circuit_id, denial.dst_peer_id};
    return report::CircuitDenialFailed{denial.circuit_id, denial.dst_peer_id, std::move(result.error().cause)};
  }
  if (auto accepted = circuit_accepts.poll_next(cx); accepted.is_ready() && *accepted) {
    auto& outcome = **accepted;
    if (!outcome.src) return report::CircuitOpenFailed{outcome.circuit_id, outcome.dst_peer_id, outcome.src.error().cause};
    auto relaying = relay_circuit(std::move(*outcome.src), std::move(outcome.dst),
                                  CircuitLimits{limits.max_circuit_duration, limits.max_circuit_bytes}, timers);
    circuits.push(map_future(std::move(relaying), [id = outcome.circuit_id, dst = outcome.dst_peer_id](auto result) {
      return RelayOutcome{id, dst, std::move(result)};
    }));
    return report::CircuitOpened{outcome.circuit_id, outcome.dst_peer_id};
  }
  if (active_reservation && active_reservation->poll(cx).is_ready()) {
    active_reservation.reset();
    return report::ReservationExpired{};
  }
  if (reservation_answer) {
    auto answered = reservation_answer->answer->poll(cx);
    if (answered.is_ready()) {
      const bool accepting = reservation_answer->accepting;
      reservation_answer.reset();
      auto result = answered.take();
      if (accepting && result) {
        const bool renewed = active_reservation != nullptr;
        active_reservation = timers->sleep(limits.reservation_duration);
        (void)active_reservation->poll(cx);  // registers the wake-up at expiry
        return report::ReservationGranted{renewed};
      }
      if (accepting) return report::ReservationGrantFailed{std::move(result.error().cause)};
      if (result) return report::ReservationDenialSent{};
      return report::ReservationDenialFailed{std::move(result.error().cause)};
    }
  }
  return std::nullopt;
}

Handler::Handler(HandlerLimits limits, std::shared_ptr<TimerSource> timers)
    : state_(std::make_unique<State>(limits, std::move(timers))) {}
Handler::Handler(Handler&&) noexcept = default;
Handler& Handler::operator=(Handler&&) noexcept = default;
Handler::~Handler() = default;

ProtocolOffer<ReadyUpgrade, std::monostate> Handler::listen_protocol() const {
  return {ReadyUpgrade{std::string(kHopProtocol)}, {}};
}

bool Handler::connection_keep_alive() const {
  if (!state_->idle_since) return true;
  return state_->timers->now() - *state_->idle_since <= state_->limits.idle_keep_alive;
}

Poll<Handler::Event> Handler::poll(Context& cx) {
  if (!state_->queued.empty()) {
    Event event = std::move(state_->queued.front());
    state_->queued.pop_front();
    return event;
  }
  if (auto report = state_->next_report(cx)) return Event(Event::Notify{std::move(*report)});
  // Only a running reservation counts as activity for keeping the connection.
  if (state_->active_reservation) {
    state_->idle_since.reset();
  } else if (!state_->idle_since) {
    state_->idle_since = state_->timers->now();
  }
  return pending;
}

void Handler::on_behaviour_event(HandlerCommand command) {
  std::visit([&](auto& c) { state_->on_command(c); }, command);
}

void Handler::on_connection_event(ConnectionEventOf<Handler> event) { forward_stream_events(event, *state_); }

}  // namespace corvetail::p2p::relay::server
