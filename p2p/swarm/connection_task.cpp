#include "p2p/swarm/connection_task.hpp"

namespace corvetail::p2p {

namespace {

DialAttempt failed_attempt(Multiaddr address, TransportError<IoError> error) {
  return ready_future(DialAttemptOutcome{std::move(address), tl::unexpected(std::move(error))});
}

DialAttempt dial_one(Multiaddr address, Endpoint role_override, PortUse port_use, MuxedTransport& transport) {
  auto dialing = transport.dial(address, DialOpts{role_override, port_use});
  if (!dialing) return failed_attempt(std::move(address), std::move(dialing.error()));
  return map_future(std::move(*dialing), [address = std::move(address)](tl::expected<MuxedConnection, IoError> result) {
    if (!result) return DialAttemptOutcome{address, tl::unexpected(TransportError<IoError>::other(result.error()))};
    return DialAttemptOutcome{address, std::move(*result)};
  });
}

}  // namespace

std::vector<DialAttempt> build_dial_attempts(const std::vector<Multiaddr>& addresses, const std::optional<PeerId>& peer,
                                             Endpoint role_override, PortUse port_use, MuxedTransport& transport) {
  std::vector<DialAttempt> attempts;
  attempts.reserve(addresses.size());
  for (const auto& address : addresses) {
    if (!peer) {
      attempts.push_back(dial_one(address, role_override, port_use, transport));
      continue;
    }
    auto with_peer = address.with_p2p(*peer);
    if (!with_peer) {
      attempts.push_back(failed_attempt(address, TransportError<IoError>::not_supported(address)));
      continue;
    }
    attempts.push_back(dial_one(std::move(*with_peer), role_override, port_use, transport));
  }
  return attempts;
}

DialAttempts::DialAttempts(std::vector<DialAttempt> attempts, std::uint8_t concurrency) {
  for (auto& attempt : attempts) {
    if (running_.size() < concurrency) {
      running_.push(std::move(attempt));
    } else {
      waiting_.push_back(std::move(attempt));
    }
  }
}

Poll<tl::expected<DialAttempts::Won, DialErrors>> DialAttempts::poll(Context& cx) {
  for (;;) {
    auto finished = running_.poll_next(cx);
    if (finished.is_pending()) return pending;
    if (!finished->has_value()) return tl::expected<Won, DialErrors>(tl::unexpected(std::move(errors_)));
    DialAttemptOutcome outcome = std::move(**finished);
    if (outcome.result) return Won{std::move(outcome.address), std::move(*outcome.result), std::move(errors_)};
    errors_.emplace_back(std::move(outcome.address), std::move(outcome.result.error()));
    if (!waiting_.empty()) {
      running_.push(std::move(waiting_.front()));
      waiting_.pop_front();
    }
  }
}

namespace {

// Races the pending work against the abort signal (looked at first) and reports once.
template <class Work, class OnDone>
BoxFuture<void> pending_task(ConnectionId id, Work work, AbortReceiver abort, PendingEventSender events,
                             bool outbound, OnDone on_done) {
  return make_future<void>([id, work = std::move(work), abort = std::move(abort), events = std::move(events), outbound,
                            on_done = std::move(on_done)](Context& cx) mutable -> Poll<void> {
    if (abort.poll(cx).is_ready()) {
      work.reset();
      PendingTaskEvent::Failed failed{id, outbound ? decltype(failed.error)(PendingOutboundFailure(
                                                         typename PendingOutboundFailure::Aborted{}))
                                                   : decltype(failed.error)(PendingInboundFailure(
                                                         typename PendingInboundFailure::Aborted{}))};
      (void)events.try_send(PendingTaskEvent{std::move(failed)});
      return ready;
    }
    auto done = work->poll(cx);
    if (done.is_pending()) return pending;
    (void)events.try_send(on_done(done.take()));
    return ready;
  });
}

}  // namespace

BoxFuture<void> pending_outgoing_task(ConnectionId id, DialAttempts attempts, AbortReceiver abort,
                                      PendingEventSender events) {
  auto work = std::make_optional(std::move(attempts));
  return pending_task(id, std::move(work), std::move(abort), std::move(events), true,
                      [id](tl::expected<DialAttempts::Won, DialErrors> done) {
                        if (!done) {
                          return PendingTaskEvent{PendingTaskEvent::Failed{
                              id, PendingOutboundFailure(PendingOutboundFailure::Transport{std::move(done.error())})}};
                        }
                        auto& won = *done;
                        return PendingTaskEvent{PendingTaskEvent::Established{
                            id, std::move(won.connection.first), std::move(won.connection.second),
                            std::make_pair(std::move(won.address), std::move(won.errors))}};
                      });
}

BoxFuture<void> pending_incoming_task(ConnectionId id, IncomingUpgrade upgrade, AbortReceiver abort,
                                      PendingEventSender events) {
  return pending_task(id, std::move(upgrade), std::move(abort), std::move(events), false,
                      [id](tl::expected<MuxedConnection, IoError> done) {
                        if (!done) {
                          return PendingTaskEvent{PendingTaskEvent::Failed{
                              id, PendingInboundFailure(PendingInboundFailure::Transport{
                                      TransportError<IoError>::other(std::move(done.error()))})}};
                        }
                        return PendingTaskEvent{PendingTaskEvent::Established{
                            id, std::move(done->first), std::move(done->second), std::nullopt}};
                      });
}

}  // namespace corvetail::p2p
