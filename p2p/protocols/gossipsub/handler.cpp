/*
 * Drives one connection's gossip through two state machines, one per stream direction. Behaviour
 * events are encoded at once and queued as frames; connection events fill the stream slots and
 * count attempts. poll() reports the peer kind first, then asks for an outbound stream if frames
 * wait, moves them through Idle, Sending and Flushing, and reads inbound frames last. Too many
 * attempts, or a peer without gossip, disable the handler for good: streams and queue are dropped,
 * poll() gives one final report, and later events are ignored.
 */
#include "p2p/protocols/gossipsub/handler.hpp"

#include <array>

#include <spdlog/spdlog.h>

#include "p2p/core/log_budget.hpp"
#include "p2p/core/program_fault.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/swarm/stream_events.hpp"
#include "p2p/util/overloaded.hpp"

// Lines that peers can trigger at will are held to a budget.
namespace {
// At file scope, hence one budget shared by the handlers of all connections.
corvetail::p2p::LogBudget attempts_log{"[libp2p_gossipsub]", "stream attempts"};
}  // namespace

namespace corvetail::p2p::gossipsub {

static_assert(ConnectionHandler<Handler>);

namespace {

/// How many bytes one read of the inbound stream asks for at most.
constexpr std::size_t kReadChunk = 16 * 1024;

// Used for logging. A new HandlerIn alternative without a lambda here fails to compile.
const char* input_name(const HandlerIn& input) {
  return std::visit(Overloaded{
                        [](const handler_in::Message&) { return "Message"; },
                        [](const handler_in::JoinedMesh&) { return "JoinedMesh"; },
                        [](const handler_in::LeftMesh&) { return "LeftMesh"; },
                    },
                    input);
}

// The agreed name must come from protocol_info() over the same list, so a miss is a broken
// invariant and not bad peer input.
GossipPeerKind kind_of(const ProtocolList& protocols, const std::string& name) {
  for (const auto& [protocol, kind] : protocols) {
    if (protocol.as_str() == name) return kind;
  }
  program_fault("A gossip stream agreed on an id that was never offered");
}

}  // namespace

std::vector<GossipUpgrade::Info> GossipUpgrade::protocol_info() const {
  std::vector<Info> names;
  names.reserve(protocols.size());
  for (const auto& [protocol, kind] : protocols) names.emplace_back(protocol.as_str());
  return names;
}

BoxFuture<tl::expected<GossipUpgrade::Output, GossipUpgrade::Error>> GossipUpgrade::upgrade_inbound(
    std::unique_ptr<Negotiated> stream, Info info) {
  // Nothing is exchanged after the id is agreed, so the result is ready at once and the error type
  // is Infallible.
  return ready_future(tl::expected<Output, Error>(Output{std::move(stream), kind_of(protocols, info)}));
}

BoxFuture<tl::expected<GossipUpgrade::Output, GossipUpgrade::Error>> GossipUpgrade::upgrade_outbound(
    std::unique_ptr<Negotiated> stream, Info info) {
  return upgrade_inbound(std::move(stream), std::move(info));
}

// codec_ reads config_, not the moved-from parameter, and relies on config_ being declared before
// codec_ in the class.
Handler::Handler(GossipProtocolConfig config)
    : config_(std::move(config)), codec_(config_.max_transmission_size, config_.validation_mode) {}

ProtocolOffer<GossipUpgrade, std::monostate> Handler::listen_protocol() const {
  if (!enabled()) return {GossipUpgrade{}, {}};
  return {GossipUpgrade{config_.protocols}, {}};
}

void Handler::on_behaviour_event(HandlerIn input) {
  if (!enabled()) {
    spdlog::debug("[libp2p_gossipsub] Handler is disabled. Dropping message input={}", input_name(input));
    return;
  }
  std::visit(Overloaded{
                 [&](handler_in::Message& message) { queue_item(message.item); },
                 [&](handler_in::JoinedMesh&) { mesh_member_ = true; },
                 [&](handler_in::LeftMesh&) { mesh_member_ = false; },
             },
             input);
}

void Handler::queue_item(const RpcItem& item) {
  Bytes frame;
  GossipCodec::encode(item, frame);
  // The frame is encoded first because the limit counts encoded bytes. With 33554000 bytes queued,
  // a frame of 432 still fits and one of 433 is dropped. The newest item is the one lost, and a
  // frame already being sent counts towards neither limit.
  if (pending_rpcs_.size() >= kMaxPendingRpcs || pending_bytes_ + frame.size() > kMaxPendingBytes) {
    // One warning per run of drops: a stalled peer would otherwise flood the log.
    if (!dropping_) {
      spdlog::warn("[libp2p_gossipsub] Send queue full, dropping message queued={} queued_bytes={}",
                   pending_rpcs_.size(), pending_bytes_);
    } else {
      spdlog::debug("[libp2p_gossipsub] Send queue full, dropping message");
    }
    dropping_ = true;
    return;
  }
  // One accepted frame ends the run, so a queue hovering at its limit warns again at the next
  // drop.
  dropping_ = false;
  pending_bytes_ += frame.size();
  pending_rpcs_.push_back(std::move(frame));
}

void Handler::on_connection_event(ConnectionEventOf<Handler> event) {
  if (!enabled()) return;
  forward_stream_events(
      event, [&](GossipUpgrade::Output output) { on_inbound_stream(std::move(output)); },
      [&](GossipUpgrade::Output output) { on_outbound_stream(std::move(output)); },
      [&](const auto& failure) { on_outbound_failed(failure); },
      [&](const auto&) {
        // Inbound events that bring no stream share the counter with those that do: three streams
        // and two of these reach five.
        if (++inbound_attempts_ == kMaxStreamAttempts) {
          if (attempts_log.allow()) {
            spdlog::warn("[libp2p_gossipsub] The maximum number of inbound substreams attempts has been exceeded");
          }
          disable(DisabledReason::AttemptsExhausted);
        }
      });
}

void Handler::learn_kind(GossipPeerKind kind) {
  // The first negotiated stream decides; a later one with another kind changes nothing.
  if (!peer_kind_) peer_kind_ = kind;
}

void Handler::on_inbound_stream(GossipUpgrade::Output output) {
  // Four streams are served; the fifth disables the handler and is itself dropped on return.
  if (++inbound_attempts_ == kMaxStreamAttempts) {
    spdlog::warn("[libp2p_gossipsub] The maximum number of inbound substreams attempts has been exceeded");
    disable(DisabledReason::AttemptsExhausted);
    return;
  }
  learn_kind(output.kind);
  spdlog::trace("[libp2p_gossipsub] New inbound substream request");
  // Replaces any earlier inbound stream together with its undecoded bytes, so a frame is never
  // pieced together from two streams.
  inbound_ = Reading{std::move(output.stream), {}};
}

/// Counts one outcome of an outbound request; after the last allowed one gossip is off here.
void Handler::on_outbound_outcome() {
  // Cleared on success and failure alike; otherwise request_outbound() could never ask again.
  outbound_requested_ = false;
  if (++outbound_attempts_ == kMaxStreamAttempts) {
    if (attempts_log.allow()) {
      spdlog::warn("[libp2p_gossipsub] The maximum number of outbound substream attempts has been exceeded");
    }
    disable(DisabledReason::AttemptsExhausted);
  }
}

void Handler::on_outbound_stream(GossipUpgrade::Output output) {
  on_outbound_outcome();
  // The fifth outcome disables the handler even when it brought a stream, which must then not be
  // stored.
  if (!enabled()) return;
  learn_kind(output.kind);
  if (!std::holds_alternative<std::monostate>(outbound_)) {
    program_fault("Established an outbound substream with one already available");
  }
  outbound_ = Idle{std::move(output.stream)};
}

void Handler::on_outbound_failed(const StreamUpgradeFailure<Infallible>& failure) {
  on_outbound_outcome();
  // Counting came first, so a fifth failure is reported as GaveUp even if its cause was missing
  // support.
  if (!enabled()) return;
  using Kind = StreamUpgradeFailure<Infallible>::Kind;
  // Only missing support disables at once. After a timeout or an I/O error the queue is kept, and
  // the next poll can request another stream.
  switch (failure.kind()) {
    case Kind::Timeout: spdlog::debug("[libp2p_gossipsub] Dial upgrade error: Protocol negotiation timeout"); return;
    case Kind::NegotiationFailed:
      spdlog::debug("[libp2p_gossipsub] The remote peer does not support gossipsub on this connection");
      disable(DisabledReason::Unsupported);
      return;
    case Kind::Io:
      spdlog::debug("[libp2p_gossipsub] Protocol negotiation failed: {}", failure.io_error().to_string());
      return;
    case Kind::Upgrade: return;  // the upgrade does no work of its own and cannot fail
  }
}

// No code resets disabled_, so this is final. The queue and its byte count are cleared together,
// and emptying the slots destroys the streams without a polite close.
void Handler::disable(DisabledReason reason) {
  disabled_ = reason;
  disabled_reported_ = false;
  pending_rpcs_.clear();
  pending_bytes_ = 0;
  inbound_ = std::monostate{};
  outbound_ = std::monostate{};
}

// Call only while disabled, since it dereferences disabled_. It ignores kind_reported_, so
// NotSupported may follow an earlier kind, as when the inbound stream worked but the outbound ids
// were refused.
std::optional<Handler::Event> Handler::poll_disabled() {
  if (disabled_reported_) return std::nullopt;
  disabled_reported_ = true;
  if (*disabled_ == DisabledReason::Unsupported) {
    return Event(Event::Notify{handler_event::PeerKind{GossipPeerKind::NotSupported}});
  }
  return Event(Event::Notify{handler_event::GaveUp{}});
}

Poll<Handler::Event> Handler::poll(Context& cx) {
  if (!enabled()) {
    if (auto report = poll_disabled()) return std::move(*report);
    return pending;
  }
  // Comes before poll_inbound(), so the behaviour learns the peer's kind before the first message.
  // An event returned here puts off the steps below to the next poll.
  if (!kind_reported_ && peer_kind_) {
    kind_reported_ = true;
    return Event(Event::Notify{handler_event::PeerKind{*peer_kind_}});
  }
  if (auto request = request_outbound()) return std::move(*request);
  drive_outbound(cx);
  // A stream lost just now is asked for again at once: nothing else may wake us for it.
  if (auto request = request_outbound()) return std::move(*request);
  return poll_inbound(cx);
}

std::optional<Handler::Event> Handler::request_outbound() {
  if (pending_rpcs_.empty() || !std::holds_alternative<std::monostate>(outbound_) || outbound_requested_) {
    return std::nullopt;
  }
  // Covers the time between the request and its outcome, when the slot is still empty and would
  // look free for a second request.
  outbound_requested_ = true;
  return Event(Event::OutboundStreamRequest{{GossipUpgrade{config_.protocols}, {}, kDefaultStreamTimeout}});
}

void Handler::drive_outbound(Context& cx) {
  // Ends when the queue is empty, the stream is pending or the stream is lost.
  while (step_outbound(cx)) {
  }
}

bool Handler::step_outbound(Context& cx) {
  if (auto* idle = std::get_if<Idle>(&outbound_)) {
    if (pending_rpcs_.empty()) return false;
    Bytes frame = std::move(pending_rpcs_.front());
    pending_rpcs_.pop_front();
    // Must run before the frame is moved into Sending, or its size would no longer be there to
    // subtract and the byte count would stay too high.
    pending_bytes_ -= frame.size();
    // The temporary takes the stream out of Idle before the assignment destroys Idle; the other
    // transitions rely on the same order.
    outbound_ = Sending{std::move(idle->stream), std::move(frame)};
    return true;
  }
  if (auto* sending = std::get_if<Sending>(&outbound_)) {
    auto wrote = sending->stream->poll_write(cx, ByteView(sending->frame).subspan(sending->written));
    if (wrote.is_pending()) return false;
    // A write of zero bytes makes no progress and would keep drive_outbound() looping, so it is
    // treated as a failure.
    if (!wrote->has_value() || **wrote == 0) {
      const std::string error = wrote->has_value() ? "failed to write whole frame" : wrote->error().to_string();
      spdlog::debug("[libp2p_gossipsub] Failed to send message on outbound stream: {}", error);
      // The frame in hand is lost, while those still queued wait for a new stream.
      outbound_ = std::monostate{};
      return false;
    }
    // Writes may be partial: a 1000-byte frame can go out as 600 and then 400, and only then is it
    // flushed.
    sending->written += **wrote;
    if (sending->written == sending->frame.size()) outbound_ = Flushing{std::move(sending->stream)};
    return true;
  }
  if (auto* flushing = std::get_if<Flushing>(&outbound_)) {
    auto flushed = flushing->stream->poll_flush(cx);
    if (flushed.is_pending()) return false;
    if (!flushed->has_value()) {
      spdlog::debug("[libp2p_gossipsub] Failed to flush outbound stream: {}", flushed->error().to_string());
      outbound_ = std::monostate{};
      return false;
    }
    outbound_ = Idle{std::move(flushing->stream)};
    return true;
  }
  return false;
}

Poll<Handler::Event> Handler::poll_inbound(Context& cx) {
  for (;;) {
    if (auto* reading = std::get_if<Reading>(&inbound_)) {
      // Decoding comes before reading because one read may bring several frames, and those left
      // over must not wait for new bytes. This also bounds the buffer: at the default limit, at
      // most 65538 bytes of an unfinished frame plus a 16384-byte chunk.
      auto decoded = codec_.decode(reading->buffer);
      if (!decoded) {
        spdlog::debug("[libp2p_gossipsub] Failed to read from inbound stream: {}", decoded.error().to_string());
        // Only the stream moves on, so the remaining buffered bytes are discarded.
        inbound_ = Closing{std::move(reading->stream)};
        continue;
      }
      if (*decoded) return Event(Event::Notify{handler_event::Message{std::move(**decoded)}});
      std::array<std::uint8_t, kReadChunk> chunk;
      auto got = reading->stream->poll_read(cx, chunk);
      if (got.is_pending()) return pending;
      if (!got->has_value()) {
        spdlog::debug("[libp2p_gossipsub] Failed to read from inbound stream: {}", got->error().to_string());
        inbound_ = Closing{std::move(reading->stream)};
        continue;
      }
      // Zero bytes mean the end of the stream; an unfinished frame is given up.
      if (**got == 0) {
        spdlog::debug("[libp2p_gossipsub] Inbound stream closed by remote");
        inbound_ = Closing{std::move(reading->stream)};
        continue;
      }
      append(reading->buffer, ByteView(chunk).first(**got));
      continue;
    }
    if (auto* closing = std::get_if<Closing>(&inbound_)) {
      auto closed = closing->stream->poll_close(cx);
      if (closed.is_pending()) return pending;
      if (!closed->has_value()) {
        spdlog::debug("[libp2p_gossipsub] Inbound substream error while closing: {}", closed->error().to_string());
      }
      // The slot is emptied even if closing failed, as nothing more can be done with the stream.
      inbound_ = std::monostate{};
    }
    return pending;
  }
}

}  // namespace corvetail::p2p::gossipsub
