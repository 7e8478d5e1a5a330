/*
 * Drives the exchanges of one connection and turns their results into events. New streams reach
 * on_connection_event, which starts an exchange as a time-limited future in the slot for its
 * direction; failed stream requests are queued as events there. The poll method empties the queue
 * before it advances the slots. The attempt count, raised for a requested outbound stream and for
 * an arriving inbound one, decides whether the handler still asks to keep the connection alive.
 */
#include "p2p/protocols/dcutr/relayed_handler.hpp"

#include <spdlog/spdlog.h>

#include "p2p/swarm/stream_events.hpp"

namespace corvetail::p2p::dcutr::relayed {
namespace {

HolePunchError io_failure(IoError error) { return HolePunchError{HolePunchError::Kind::Io, {}, {}, std::move(error)}; }

}  // namespace

Handler::Handler(bool accepted, std::vector<Multiaddr> candidates, std::shared_ptr<TimerSource> timers)
    : accepted_(accepted), candidates_(std::move(candidates)), timers_(std::move(timers)) {}

ProtocolOffer<InboundHolePunch, std::monostate> Handler::listen_protocol() const {
  // Only the side that dialed through the relay answers; the accepting side opens.
  return {InboundHolePunch{!accepted_}, {}};
}

// Stops at 255, because a wrap to 0 would put the count below kMaxAttempts and make
// connection_keep_alive return true again.
void Handler::count_attempt() {
  if (attempts_ < UINT8_MAX) ++attempts_;
}

void Handler::on_behaviour_event(Connect) {
  queued_events_.push_back(
      Event::OutboundStreamRequest{ProtocolOffer<ReadyUpgrade, std::monostate>(ReadyUpgrade{kProtocol}, {}, kExchangeTimeout)});
  // Counted on the request, so an attempt whose stream fails to open is used up too. The outbound
  // stream's arrival is therefore not counted again.
  count_attempt();
}

void Handler::on_connection_event(ConnectionEventOf<Handler> event) {
  forward_stream_events(
      event,
      [&](auto&& stream) {
        if (inbound_stream_) {
          spdlog::warn("New inbound connect stream while still upgrading previous one. Replacing previous with new.");
        }
        // Assigning the slot discards a running exchange, which then yields no event. The new one
        // gets a full time limit of its own.
        inbound_stream_ = within(inbound_exchange(std::move(stream), candidates_), timers_->sleep(kExchangeTimeout));
        count_attempt();
      },
      [&](auto&& stream) {
        if (outbound_stream_) {
          spdlog::warn("New outbound connect stream while still upgrading previous one. Replacing previous with new.");
        }
        outbound_stream_ =
            within(outbound_exchange(std::move(stream), candidates_, timers_), timers_->sleep(kExchangeTimeout));
      },
      [&](const auto& failure) {
        using Kind = StreamUpgradeFailure<Infallible>::Kind;
        // A failed negotiation becomes Unsupported, a stream error keeps its cause under Io, and
        // what remains is reported as timed out.
        HolePunchError error = failure.kind() == Kind::NegotiationFailed
                                   ? HolePunchError{HolePunchError::Kind::Unsupported, {}, {}, {}}
                               : failure.kind() == Kind::Io ? io_failure(failure.io_error())
                                                            : io_failure(IoError(IoErrorKind::TimedOut));
        queued_events_.push_back(Event::Notify{OutboundConnectFailed{std::move(error)}});
      });
}

std::optional<HandlerEvent> Handler::finished(std::optional<Running>& running, Context& cx, bool inbound) {
  if (!running) return std::nullopt;
  auto polled = (*running)->poll(cx);
  if (polled.is_pending()) return std::nullopt;
  // Cleared as soon as the future is done, so that it is not polled again and the slot is free.
  // The outcome lives on in polled.
  running.reset();
  auto outcome = polled.take();
  // An exchange that ran out of its time fails as a timed-out stream.
  HolePunchResult result = tl::unexpected(io_failure(IoError(IoErrorKind::TimedOut)));
  if (outcome) result = std::move(*outcome);
  if (inbound) {
    if (!result) return InboundConnectFailed{std::move(result.error())};
    return InboundConnectNegotiated{std::move(*result)};
  }
  if (!result) return OutboundConnectFailed{std::move(result.error())};
  return OutboundConnectNegotiated{std::move(*result)};
}

Poll<Handler::Event> Handler::poll(Context& cx) {
  if (!queued_events_.empty()) {
    Event event = std::move(queued_events_.front());
    queued_events_.pop_front();
    return event;
  }
  // One event leaves per call: when the inbound exchange finishes, the outbound one waits for the
  // next poll. Pending is returned only after both running exchanges were polled, so either can
  // wake the task.
  if (auto done = finished(inbound_stream_, cx, true)) return Event(Event::Notify{std::move(*done)});
  if (auto done = finished(outbound_stream_, cx, false)) return Event(Event::Notify{std::move(*done)});
  return pending;
}

}  // namespace corvetail::p2p::dcutr::relayed
