/*
 * Drives the Kademlia substreams of one connection as two sets of small state machines, which poll
 * advances. Commands and connection events only change states or fill queues; poll then does the
 * reading and writing and returns at most one event per call. A remote request goes out as an
 * event, and the answer finds its substream again by the id in that event. Our own requests wait
 * in pending_messages_, then become exchanges that are paired with their streams through
 * pending_streams_. That pairing relies on stream results arriving in the order the streams were
 * asked for.
 */
#include "p2p/protocols/kad/handler.hpp"

#include <spdlog/spdlog.h>

#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p::kad {

std::string_view mode_name(Mode mode) { return mode == Mode::Client ? "client" : "server"; }

// Any kind other than UnexpectedMessage must carry io, which is dereferenced here.
std::string HandlerQueryErr::debug() const {
  if (kind == Kind::UnexpectedMessage) return "UnexpectedMessage";
  return "Io(" + io->debug() + ")";
}

namespace {

// The response's own type picks the event. A Pong has none, because this handler never queues a
// ping, so it ends the query with an error.
HandlerEvent response_event(KadResponseMsg response, QueryId query_id) {
  return std::visit(
      Overloaded{
          [&](response::Pong&) -> HandlerEvent {
            return handler_event::QueryError{HandlerQueryErr::unexpected_message(), query_id};
          },
          [&](response::FindNode& r) -> HandlerEvent {
            return handler_event::FindNodeRes{std::move(r.closer_peers), query_id};
          },
          [&](response::GetProviders& r) -> HandlerEvent {
            return handler_event::GetProvidersRes{std::move(r.closer_peers), std::move(r.provider_peers), query_id};
          },
          [&](response::GetValue& r) -> HandlerEvent {
            return handler_event::GetRecordRes{std::move(r.record), std::move(r.closer_peers), query_id};
          },
          [&](response::PutValue& r) -> HandlerEvent {
            return handler_event::PutRecordRes{std::move(r.key), std::move(r.value), query_id};
          },
      },
      response);
}

HandlerEvent query_error(IoError error, QueryId query_id) {
  return handler_event::QueryError{HandlerQueryErr::io_error(std::move(error)), query_id};
}

// Puts each way of not getting a stream into the error type that queries report. A negotiation
// time-out becomes TimedOut, the same kind poll_exchange uses for an overdue request, and only Io
// passes its error on as it came.
IoError upgrade_failure(const StreamUpgradeFailure<Infallible>& failure) {
  using Kind = StreamUpgradeFailure<Infallible>::Kind;
  switch (failure.kind()) {
    case Kind::Timeout: return IoError(IoErrorKind::TimedOut, "negotiation timed out");
    case Kind::NegotiationFailed: return IoError(IoErrorKind::ConnectionRefused, "protocol not supported");
    case Kind::Io: return failure.io_error();
    case Kind::Upgrade: break;
  }
  return IoError(IoErrorKind::Other, "upgrade failed");
}

}  // namespace

Handler::Handler(KadProtocolUpgrade protocol_config, ConnectedPoint endpoint, PeerId remote_peer_id, Mode mode,
                 std::shared_ptr<TimerSource> timers)
    : protocol_config_(std::move(protocol_config)),
      mode_(mode),
      endpoint_(std::move(endpoint)),
      remote_peer_id_(std::move(remote_peer_id)),
      timers_(std::move(timers)) {
  spdlog::debug("{} peer={} mode={}", endpoint_.dialer() ? "New outbound connection" : "New inbound connection",
                remote_peer_id_.to_base58(), mode_name(mode_));
}

// Both modes must return the same type, so the left side holds the protocol and the right side a
// refusal. on_connection_event tells them apart with is_left.
InboundOfferOf<Handler> Handler::listen_protocol() const {
  if (mode_ == Mode::Server) return {InboundProtocol::left(protocol_config_), {}, kSubstreamTimeout};
  return {InboundProtocol::right(DeniedUpgrade{}), {}, kSubstreamTimeout};
}

void Handler::on_behaviour_event(HandlerIn command) {
  std::visit(Overloaded{
                 [&](handler_in::Reset& c) { reset(c.request_id); },
                 [&](handler_in::ReconfigureMode& c) {
                   if (const auto* listener = endpoint_.listener()) {
                     spdlog::debug(
                         "Changed mode on inbound connection assuming that one of our external addresses routes to "
                         "the local address local_address={} remote_address={} peer={} mode={}",
                         listener->local_addr.to_string(), listener->send_back_addr.to_string(),
                         remote_peer_id_.to_base58(), mode_name(c.new_mode));
                   } else {
                     spdlog::debug("Changed mode on outbound connection peer={} mode={}",
                                   remote_peer_id_.to_base58(), mode_name(c.new_mode));
                   }
                   // The mode is read only when an offer is made, so substreams already accepted
                   // carry on after a switch to Client.
                   mode_ = c.new_mode;
                 },
                 [&](handler_in::FindNodeReq& c) { queue_request(request::FindNode{std::move(c.key)}, c.query_id); },
                 [&](handler_in::FindNodeRes& c) {
                   answer(c.request_id, response::FindNode{std::move(c.closer_peers)});
                 },
                 [&](handler_in::GetProvidersReq& c) {
                   queue_request(request::GetProviders{std::move(c.key)}, c.query_id);
                 },
                 [&](handler_in::GetProvidersRes& c) {
                   answer(c.request_id, response::GetProviders{std::move(c.closer_peers), std::move(c.provider_peers)});
                 },
                 [&](handler_in::AddProvider& c) {
                   queue_request(request::AddProvider{std::move(c.key), std::move(c.provider)}, c.query_id);
                 },
                 [&](handler_in::GetRecord& c) { queue_request(request::GetValue{std::move(c.key)}, c.query_id); },
                 [&](handler_in::GetRecordRes& c) {
                   answer(c.request_id, response::GetValue{std::move(c.record), std::move(c.closer_peers)});
                 },
                 [&](handler_in::PutRecord& c) { queue_request(request::PutValue{std::move(c.record)}, c.query_id); },
                 [&](handler_in::PutRecordRes& c) {
                   answer(c.request_id, response::PutValue{std::move(c.key), std::move(c.value)});
                 },
             },
             command);
}

// Only queues the request; poll starts it when fewer than kMaxNumStreams exchanges are running.
// The wake makes sure poll runs even if nothing else happens on the connection.
void Handler::queue_request(KadRequestMsg request, QueryId query_id) {
  pending_messages_.emplace_back(std::move(request), query_id);
  waker_.wake();
}

// The substream must match by id and still be in WaitingBehaviour. A second answer that comes
// while the first is being sent therefore finds no match and is dropped.
void Handler::answer(RequestId id, KadResponseMsg response) {
  for (auto& substream : inbound_) {
    if (substream.state != Inbound::State::WaitingBehaviour || substream.id != id.connec_unique_id) continue;
    substream.state = Inbound::State::PendingSend;
    substream.response = std::move(response);
    waker_.wake();
    return;
  }
  // The substream ended meanwhile: the answer has nowhere to go.
}

// Gives up on a request without answering it. The substream passes through Closing, so
// poll_substream still ends our side before the entry is removed.
void Handler::reset(RequestId id) {
  for (auto& substream : inbound_) {
    if (substream.state != Inbound::State::WaitingBehaviour || substream.id != id.connec_unique_id) continue;
    substream.state = Inbound::State::Closing;
    waker_.wake();
    return;
  }
}

void Handler::on_connection_event(ConnectionEventOf<Handler> event) {
  using E = ConnectionEventOf<Handler>;
  std::visit(Overloaded{
                 [&](typename E::InboundNegotiated& negotiated) {
                   // A right-hand output comes from the refused protocol and leaves nothing to
                   // serve. Event types without a handler of their own fall to the empty generic
                   // arm.
                   if (negotiated.output.is_left()) on_inbound_stream(std::move(negotiated.output.left()));
                 },
                 [&](typename E::OutboundNegotiated& negotiated) { on_outbound_stream(std::move(negotiated.output)); },
                 [&](typename E::OutboundUpgradeError& failed) { on_outbound_failure(upgrade_failure(failed.error)); },
                 [&](typename E::RemoteProtocolsChange& changed) { on_remote_protocols_change(changed.change); },
                 [](auto&) {},
             },
             event.value);
}

void Handler::on_inbound_stream(KadStream stream) {
  // A negotiated stream counts as proof of support, but only while no status is known, so later
  // streams do not trigger another report.
  if (!protocol_status_) protocol_status_ = ProtocolStatus{true, false};
  if (inbound_.size() >= kMaxNumStreams) {
    // A substream keeps first set until it has had an answer flushed or delivered an AddProvider,
    // so one that has not yet brought a request is never evicted. Those waiting for the behaviour
    // or busy sending are passed over as well.
    auto idle = std::find_if(inbound_.begin(), inbound_.end(), [](const Inbound& s) {
      return s.state == Inbound::State::WaitingMessage && !s.first;
    });
    if (idle == inbound_.end()) {
      spdlog::warn(
          "New inbound substream to peer exceeds inbound substream limit. No older substream waiting to be reused. "
          "Dropping new substream. peer={}",
          remote_peer_id_.to_base58());
      return;
    }
    spdlog::debug(
        "New inbound substream to peer exceeds inbound substream limit. Removed older substream waiting to be "
        "reused. peer={}",
        remote_peer_id_.to_base58());
    // The entry is only marked here; the next poll that reaches it turns it to Ended and erases
    // it. Until then inbound_ can hold one more than the limit, for example 513 entries.
    idle->state = Inbound::State::Cancelled;
  }
  inbound_.push_back(Inbound{Inbound::State::WaitingMessage, true, next_connec_unique_id_++, std::move(stream), {}});
  waker_.wake();
}

void Handler::on_outbound_stream(KadStream stream) {
  if (!protocol_status_) protocol_status_ = ProtocolStatus{true, false};
  if (pending_streams_.empty()) return;
  // The oldest key is taken even if its exchange has already timed out and been erased, which
  // keeps later keys in step with their streams. With keys 4 and 5 pending and 4 timed out, the
  // first stream matches nothing and is dropped, and the second still reaches 5.
  const std::uint32_t key = pending_streams_.front();
  pending_streams_.pop_front();
  for (auto& exchange : outbound_) {
    if (exchange.key == key) exchange.stream.emplace(std::move(stream));
  }
  waker_.wake();
}

// Uses up one key just as a stream would, so the queue stays aligned. The error is only stored
// here; poll_exchange turns it into the query's event.
void Handler::on_outbound_failure(IoError error) {
  if (pending_streams_.empty()) return;
  const std::uint32_t key = pending_streams_.front();
  pending_streams_.pop_front();
  for (auto& exchange : outbound_) {
    if (exchange.key == key) exchange.failure.emplace(std::move(error));
  }
  waker_.wake();
}

void Handler::on_remote_protocols_change(const ProtocolsChange& change) {
  if (!remote_supported_protocols_.on_protocols_change(change)) return;
  const auto& set = remote_supported_protocols_.protocols();
  // One name in common with our configuration is enough to count as support.
  bool now_supported = false;
  for (const auto& name : protocol_config_.protocol_names) {
    if (std::any_of(set.begin(), set.end(), [&](const StreamProtocol& p) { return p.as_str() == name; })) {
      now_supported = true;
    }
  }
  if (!protocol_status_) {
    protocol_status_ = ProtocolStatus{now_supported, false};
  } else if (protocol_status_->supported == now_supported) {
    protocol_status_->reported = true;
  } else {
    if (now_supported) {
      spdlog::debug("Remote now supports our kademlia protocol peer={}", remote_peer_id_.to_base58());
    } else {
      spdlog::debug("Remote no longer supports our kademlia protocol peer={}", remote_peer_id_.to_base58());
    }
    // Support has flipped, so reported starts again as false and the next poll tells the
    // behaviour.
    protocol_status_ = ProtocolStatus{now_supported, false};
  }
  waker_.wake();
}

// Works in a fixed order: a status change, running exchanges, inbound substreams, and a new
// exchange last. Each event returns at once and leaves the remaining work for a later call. The
// waker is registered first, so commands that arrive after this call can wake the task.
Poll<Handler::Event> Handler::poll(Context& cx) {
  waker_.register_waker(cx);
  const Instant now = timers_->now();
  if (protocol_status_ && !protocol_status_->reported) {
    protocol_status_->reported = true;
    if (protocol_status_->supported) return Event(Event::Notify{handler_event::ProtocolConfirmed{endpoint_}});
    return Event(Event::Notify{handler_event::ProtocolNotSupported{endpoint_}});
  }
  if (auto event = poll_outbound(cx, now)) return Event(Event::Notify{std::move(*event)});
  if (auto event = poll_inbound(cx, now)) return Event(Event::Notify{std::move(*event)});
  if (outbound_.size() < kMaxNumStreams && !pending_messages_.empty()) {
    auto [request, query_id] = std::move(pending_messages_.front());
    pending_messages_.pop_front();
    // The key goes into both pending_streams_ and the new exchange before the stream request is
    // returned, so the result finds its owner however soon it comes.
    const std::uint32_t key = next_outbound_key_++;
    pending_streams_.push_back(key);
    // The deadline starts now, not when the request was queued, and covers opening, sending and
    // reading together. If opening takes 4 of the 10 seconds, 6 are left for the rest.
    outbound_.push_back(Outbound{key, query_id, std::move(request), Outbound::Stage::AwaitingStream, std::nullopt,
                                 std::nullopt, timers_->sleep_until(now + kSubstreamTimeout)});
    return Event(Event::OutboundStreamRequest{{protocol_config_, {}, kSubstreamTimeout}});
  }
  return pending;
}

std::optional<HandlerEvent> Handler::poll_outbound(Context& cx, Instant now) {
  for (std::size_t i = 0; i < outbound_.size();) {
    auto done = poll_exchange(outbound_[i], cx, now);
    if (!done) {
      ++i;
      continue;
    }
    // Erasing moves the next exchange into slot i, so i is advanced only past exchanges that are
    // still running.
    outbound_.erase(outbound_.begin() + static_cast<std::ptrdiff_t>(i));
    if (*done) return std::move(*done);
    // An announcement ends without an answer: nothing to report, look at the rest.
  }
  return std::nullopt;
}

// The result has two levels. An empty outer value means the exchange is still running, an empty
// inner value means it ended with nothing to report, and a full one holds the event. The stages
// fall through, so one call can go from a fresh stream to a finished answer.
std::optional<std::optional<HandlerEvent>> Handler::poll_exchange(Outbound& exchange, Context& cx, Instant now) {
  using Done = std::optional<std::optional<HandlerEvent>>;
  auto fail = [&](IoError error) { return Done(query_error(std::move(error), exchange.query_id)); };
  // The deadline is checked first, so an overdue exchange fails even if its answer has just
  // arrived. Polling it on each call also keeps its wake-up registered while the exchange waits
  // for a stream.
  if (exchange.deadline->poll(cx).is_ready()) return fail(IoError(IoErrorKind::TimedOut, "request timed out"));
  if (exchange.failure) return fail(std::move(*exchange.failure));
  if (!exchange.stream) return std::nullopt;
  if (exchange.stage == Outbound::Stage::AwaitingStream) {
    exchange.stream->send_request(exchange.request, now);
    exchange.stage = Outbound::Stage::Sending;
  }
  if (exchange.stage == Outbound::Stage::Sending) {
    // Our side is closed before any reading, as an exchange carries a single request. An
    // AddProvider is complete once the close succeeds; if the close fails, it still reports an
    // error like the others.
    auto closed = exchange.stream->poll_close(cx);
    if (closed.is_pending()) return std::nullopt;
    if (!*closed) return fail(std::move(closed->error()));
    if (std::holds_alternative<request::AddProvider>(exchange.request)) return Done(std::optional<HandlerEvent>());
    exchange.stage = Outbound::Stage::Reading;
  }
  auto read = exchange.stream->poll_response(cx, now);
  if (read.is_pending()) return std::nullopt;
  if (!*read) return fail(std::move(read->error()));
  // The stream ended without a message. Here *read is the result, **read the optional message and
  // ***read the message itself.
  if (!**read) return fail(IoError(IoErrorKind::UnexpectedEof, "unexpected end of stream"));
  return Done(response_event(std::move(***read), exchange.query_id));
}

std::optional<HandlerEvent> Handler::poll_inbound(Context& cx, Instant now) {
  std::optional<HandlerEvent> event;
  for (auto& substream : inbound_) {
    event = poll_substream(substream, cx, now);
    if (event) break;
  }
  // Ended entries are erased only after the loop, because erasing inside it would invalidate the
  // iteration. This also runs when an event cut the loop short; the substreams after that one wait
  // for a later call.
  std::erase_if(inbound_, [](const Inbound& s) { return s.state == Inbound::State::Ended; });
  return event;
}

// Moves one substream through its states until it has an event to report, must wait, or has ended.
// A served request goes from WaitingMessage through WaitingBehaviour, PendingSend and PendingFlush
// back to WaitingMessage, and keeps the same id throughout.
std::optional<HandlerEvent> Handler::poll_substream(Inbound& s, Context& cx, Instant now) {
  using State = Inbound::State;
  const RequestId request_id{s.id};
  for (;;) {
    switch (s.state) {
      case State::WaitingMessage: {
        auto read = s.stream.poll_request(cx, now);
        if (read.is_pending()) return std::nullopt;
        // A read error ends this substream without an event, since the behaviour has no request
        // outstanding on it in this state.
        if (!*read) {
          spdlog::trace("Inbound substream error: {}", read->error().debug());
          s.state = State::Ended;
          return std::nullopt;
        }
        if (!**read) {
          // The remote has sent all it will; ending our side too lets the last answer arrive
          // before the substream goes, where a plain drop would reset it.
          s.state = State::Closing;
          continue;
        }
        return std::visit(
            Overloaded{
                [&](request::Ping&) -> std::optional<HandlerEvent> {
                  spdlog::warn("Kademlia PING messages are unsupported");
                  s.state = State::Closing;
                  // A lambda cannot continue the outer loop, so the call recurses to start closing
                  // at once. Returning nothing instead would leave the close unpolled, with no
                  // wake-up registered for it.
                  return poll_substream(s, cx, now);
                },
                [&](request::FindNode& r) -> std::optional<HandlerEvent> {
                  s.state = State::WaitingBehaviour;
                  return handler_event::FindNodeReq{std::move(r.key), request_id};
                },
                [&](request::GetProviders& r) -> std::optional<HandlerEvent> {
                  s.state = State::WaitingBehaviour;
                  return handler_event::GetProvidersReq{std::move(r.key), request_id};
                },
                [&](request::GetValue& r) -> std::optional<HandlerEvent> {
                  s.state = State::WaitingBehaviour;
                  return handler_event::GetRecord{std::move(r.key), request_id};
                },
                [&](request::PutValue& r) -> std::optional<HandlerEvent> {
                  s.state = State::WaitingBehaviour;
                  return handler_event::PutRecord{std::move(r.record), request_id};
                },
                [&](request::AddProvider& r) -> std::optional<HandlerEvent> {
                  // An AddProvider gets no answer, so the state stays WaitingMessage and the next
                  // poll reads on. Clearing first lets this substream give way when the limit is
                  // reached.
                  s.first = false;
                  return handler_event::AddProvider{std::move(r.key), std::move(r.provider)};
                },
            },
            ***read);
      }
      case State::WaitingBehaviour: return std::nullopt;  // the handler's waker is woken by the answer
      case State::PendingSend:
        // The response is present here because answer sets it in the same call that moves the
        // state to PendingSend.
        s.stream.send_response(*s.response, now);
        s.response.reset();
        s.state = State::PendingFlush;
        continue;
      case State::PendingFlush: {
        auto flushed = s.stream.poll_flush(cx);
        if (flushed.is_pending()) return std::nullopt;
        if (!*flushed) {
          s.state = State::Ended;
          return std::nullopt;
        }
        // After the flush the loop goes straight back to reading, which picks up a request that is
        // already buffered or registers for the next one.
        s.state = State::WaitingMessage;
        s.first = false;
        continue;
      }
      case State::Closing: {
        auto closed = s.stream.poll_close(cx);
        if (closed.is_pending()) return std::nullopt;
        // The entry ends whether the close succeeded or failed, as there is nothing more to do
        // with the stream.
        s.state = State::Ended;
        return std::nullopt;
      }
      // An evicted substream skips the orderly close of Closing, and its stream is dropped when
      // poll_inbound erases the entry.
      case State::Cancelled: s.state = State::Ended; return std::nullopt;
      case State::Ended: return std::nullopt;
    }
  }
}

}  // namespace corvetail::p2p::kad
