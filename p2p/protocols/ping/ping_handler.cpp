#include "p2p/protocols/ping/ping_handler.hpp"

#include "p2p/identity/peer_id_format.hpp"
#include "p2p/swarm/stream_events.hpp"
#include "p2p/swarm/substream_upgrade.hpp"
#include <spdlog/spdlog.h>

namespace corvetail::p2p::ping {

Handler::Handler(PingConfig config, std::shared_ptr<TimerSource> timers)
    : config_(config), timers_(std::move(timers)), timer_(timers_->sleep_until(timers_->now())) {}

ProtocolOffer<ReadyUpgrade, std::monostate> Handler::listen_protocol() const {
  return {ReadyUpgrade{kPingProtocol}, {}};
}

void Handler::start_ping(StreamBox stream) {
  outbound_ = Pinging{ping_exchange(std::move(stream), random_ping_payload(), timers_, config_.timeout)};
}

void Handler::on_connection_event(ConnectionEventOf<Handler> event) {
  // Pings measure the link; they are no reason to keep it open.
  forward_stream_events(
      event, [&](auto&& stream) { inbound_ = pong_exchange(exclude_from_keep_alive(std::move(stream))); },
      [&](auto&& stream) { start_ping(exclude_from_keep_alive(std::move(stream))); },
      [&](const auto& failure) { on_outbound_failed(failure); });
}

void Handler::on_outbound_failed(const StreamUpgradeFailure<Infallible>& error) {
  outbound_ = std::monostate{};
  timer_->reset(timers_->now());
  using Kind = StreamUpgradeFailure<Infallible>::Kind;
  switch (error.kind()) {
    case Kind::NegotiationFailed:
      active_ = false;
      unsupported_reported_ = false;
      return;
    case Kind::Timeout:
      pending_failures_.push_back(
          PingFailure::other(IoError(IoErrorKind::TimedOut, "ping protocol negotiation timed out")));
      return;
    case Kind::Io: pending_failures_.push_back(PingFailure::other(error.io_error())); return;
    case Kind::Upgrade: return;  // a ready upgrade cannot fail
  }
}

void Handler::drive_inbound(Context& cx) {
  if (!inbound_) return;
  auto answered = inbound_->poll(cx);
  if (answered.is_pending()) return;
  auto result = answered.take();
  if (!result) {
    spdlog::debug("Inbound ping error: {}", result.error().to_string());
    inbound_.reset();
    return;
  }
  spdlog::trace("answered inbound ping from peer");
  inbound_ = pong_exchange(std::move(*result));
  // The new exchange has not registered with the stream yet: poll again so it does.
  cx.waker().wake();
}

Poll<Handler::Event> Handler::poll(Context& cx) {
  if (!active_) {
    if (unsupported_reported_) return pending;
    unsupported_reported_ = true;
    return Event(Event::Notify{tl::unexpected(PingFailure::unsupported())});
  }
  drive_inbound(cx);

  for (;;) {
    if (!pending_failures_.empty()) {
      PingFailure failure = std::move(pending_failures_.front());
      pending_failures_.pop_front();
      spdlog::debug("Ping failure: {}", failure.debug());
      ++failures_;
      if (failures_ > 1) return Event(Event::Notify{tl::unexpected(std::move(failure))});
    }

    if (auto* pinging = std::get_if<Pinging>(&outbound_)) {
      auto outcome = pinging->exchange->poll(cx);
      if (outcome.is_pending()) break;
      auto result = outcome.take();
      rearm_timer();
      if (!result) {
        pending_failures_.push_back(std::move(result.error()));
        outbound_ = std::monostate{};
        continue;
      }
      spdlog::debug("ping succeeded rtt={}us",
                    std::chrono::duration_cast<std::chrono::microseconds>(result->rtt).count());
      failures_ = 0;
      outbound_ = Idle{std::move(result->stream)};
      return Event(Event::Notify{result->rtt});
    }
    if (auto* idle = std::get_if<Idle>(&outbound_)) {
      if (!timer_due(cx)) break;
      start_ping(std::move(idle->stream));
      continue;
    }
    if (std::holds_alternative<Opening>(outbound_)) break;
    if (!timer_due(cx)) break;
    outbound_ = Opening{};
    return Event(Event::OutboundStreamRequest{{ReadyUpgrade{kPingProtocol}, {}, kDefaultStreamTimeout}});
  }
  return pending;
}

}  // namespace corvetail::p2p::ping
