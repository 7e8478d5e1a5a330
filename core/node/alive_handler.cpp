/*
 * Takes the probes of one connection from request to result and echoes those of the peer. A
 * request waits in requests_, turns into a substream request in poll, then into an exchange in
 * outbound_, and ends as a result returned from poll. It travels with the substream as its open
 * info, so a success and a failure both come back with its id and times. Inbound exchanges run
 * beside this and produce no event.
 */
#include "core/node/alive_handler.hpp"

#include <algorithm>

#include "core/node/alive_protocol.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::core {

p2p::ProtocolOffer<p2p::ReadyUpgrade, std::monostate> AliveHandler::listen_protocol() const {
  return {p2p::ReadyUpgrade{kAliveProtocol}, {}};
}

p2p::Duration AliveHandler::time_left(const ProbeRequest& request) const {
  // Queueing and negotiation use up the same budget: with a 5 s deadline and 2 s spent opening the
  // stream, the exchange gets 3 s. A deadline already past gives zero instead of a negative
  // duration.
  return std::max(request.deadline - timers_->now(), p2p::Duration::zero());
}

ProbeResult AliveHandler::result_of(const ProbeRequest& request, bool answered) const {
  return ProbeResult{timers_->now() - request.sent_at, request.id, answered};
}

void AliveHandler::on_connection_event(p2p::ConnectionEventOf<AliveHandler> event) {
  using E = p2p::ConnectionEventOf<AliveHandler>;
  std::visit(Overloaded{
                 [&](typename E::InboundNegotiated& negotiated) { start_response(std::move(negotiated.output)); },
                 [&](typename E::OutboundNegotiated& negotiated) {
                   stream_opened();
                   start_probe(std::move(negotiated.output), negotiated.info);
                 },
                 [&](typename E::OutboundUpgradeError& failed) {
                   stream_opened();
                   on_outbound_failed(failed.info, failed.error);
                 },
                 [](auto&) {},
             },
             event.value);
}

void AliveHandler::stream_opened() {
  // The test keeps the unsigned counter from wrapping round, which would hold the connection open
  // for good.
  if (opening_ > 0) --opening_;
}

void AliveHandler::start_probe(p2p::StreamBox stream, const ProbeRequest& request) {
  outbound_.push_back(Outbound{request, alive_probe_exchange(std::move(stream), timers_, time_left(request))});
}

void AliveHandler::on_outbound_failed(const ProbeRequest& request,
                                      const p2p::StreamUpgradeFailure<p2p::Infallible>& error) {
  // A peer that refuses the protocol still answered on this connection: it is alive.
  const bool answered = error.kind() == p2p::StreamUpgradeFailure<p2p::Infallible>::Kind::NegotiationFailed;
  results_.push_back(result_of(request, answered));
}

void AliveHandler::start_response(p2p::StreamBox stream) {
  if (inbound_.size() >= kMaxInbound) return;  // dropping the stream refuses it
  inbound_.push_back(alive_respond_exchange(std::move(stream), timers_, kRespondLimit));
}

// Removing the finished exchanges is what frees places under kMaxInbound.
void AliveHandler::drive_inbound(p2p::Context& cx) {
  // The responder's outcome is of no interest: the peer learns it from its own side.
  std::erase_if(inbound_, [&](p2p::BoxFuture<bool>& exchange) { return exchange->poll(cx).is_ready(); });
}

p2p::Poll<AliveHandler::Event> AliveHandler::poll(p2p::Context& cx) {
  if (!results_.empty()) {
    ProbeResult result = results_.front();
    results_.pop_front();
    return Event(Event::Notify{result});
  }
  for (auto it = outbound_.begin(); it != outbound_.end(); ++it) {
    auto answered = it->exchange->poll(cx);
    if (answered.is_pending()) continue;
    ProbeResult result = result_of(it->request, *answered);
    // The result is built before this because the request lives in the erased entry. The iterator
    // is invalid afterwards, so the loop is left at once and the remaining exchanges wait for the
    // next poll.
    outbound_.erase(it);
    return Event(Event::Notify{result});
  }
  drive_inbound(cx);
  if (!requests_.empty()) {
    ProbeRequest request = requests_.front();
    requests_.pop_front();
    // Counted as the request leaves requests_, so connection_keep_alive stays true until the
    // stream is negotiated or fails.
    ++opening_;
    return Event(Event::OutboundStreamRequest{{p2p::ReadyUpgrade{kAliveProtocol}, request, time_left(request)}});
  }
  return p2p::pending;
}

// Hands over the results already gathered, one per call, then an empty optional to say nothing is
// left. Exchanges still in outbound_ yield none.
p2p::Poll<std::optional<ProbeResult>> AliveHandler::poll_close(p2p::Context&) {
  if (results_.empty()) return std::optional<ProbeResult>();
  ProbeResult result = results_.front();
  results_.pop_front();
  return std::optional<ProbeResult>(result);
}

}  // namespace corvetail::core
