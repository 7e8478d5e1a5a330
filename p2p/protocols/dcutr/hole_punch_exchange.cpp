/*
 * Runs both ends of the hole-punching conversation as hand-written state machines, each a future
 * whose polling lambda shares ownership of its state block. A poll loops through the steps until a
 * read, a write or the timer is pending, so one poll may cross several steps. Incoming messages
 * pass through poll_read, which turns stream end, framing errors and undecodable bodies into a
 * HolePunchError. The opener goes through CONNECT out, CONNECT in, SYNC out and a wait; the
 * answerer mirrors this without the wait. The first error ends the exchange, and a success moves
 * the remote's addresses out of the state.
 */
#include "p2p/protocols/dcutr/hole_punch_exchange.hpp"

#include <spdlog/spdlog.h>

#include "p2p/protocols/dcutr/hole_punch_message.hpp"
#include "p2p/protocols/relay/exchange_steps.hpp"
#include "p2p/protocols/relay/relay_reading.hpp"

namespace corvetail::p2p::dcutr {
namespace {

using relay::CodecError;
using relay::FramedStream;
using relay::SendStep;
using Violation = HolePunchError::Violation;

// Leaves codec and io empty: these violations are judged from a message that decoded, so there is
// no underlying cause to carry.
tl::unexpected<HolePunchError> violation(Violation kind) {
  return tl::unexpected(HolePunchError{HolePunchError::Kind::Protocol, kind, std::nullopt, std::nullopt});
}

// A write the stream took with zero bytes reads as the stream's end here.
tl::unexpected<HolePunchError> codec_failure(CodecError error) {
  if (error.cause.kind() == IoErrorKind::WriteZero) error.cause = IoError(IoErrorKind::UnexpectedEof, "End of file");
  return tl::unexpected(HolePunchError{HolePunchError::Kind::Protocol, Violation::Codec, std::move(error), std::nullopt});
}

// Stream end is of kind Io, not Protocol. The Codec given here is a filler that to_string does not
// reach.
tl::unexpected<HolePunchError> ended() {
  return tl::unexpected(HolePunchError{HolePunchError::Kind::Io, Violation::Codec, std::nullopt, IoError(IoErrorKind::UnexpectedEof)});
}

using Read = tl::expected<HolePunch, HolePunchError>;

Poll<Read> poll_read(Context& cx, FramedStream& framed) {
  auto next = framed.poll_next(cx);
  if (next.is_pending()) return pending;
  auto item = next.take();
  if (std::holds_alternative<relay::EndOfStream>(item)) return Read(ended());
  if (auto* error = std::get_if<CodecError>(&item)) return Read(codec_failure(std::move(*error)));
  auto decoded = decode_hole_punch(std::get<relay::FrameBody>(item).body);
  // A frame that arrived whole but does not decode is wrapped as InvalidData, so callers see
  // Protocol(Codec), just as for a framing error.
  if (!decoded) return Read(codec_failure(CodecError{IoError(IoErrorKind::InvalidData, decoded.error().text())}));
  return Read(std::move(*decoded));
}

// The type stays at its default, Connect. Without candidates the list goes out empty, which either
// exchange here, on receiving it, fails with NoAddresses.
Bytes connect_body(const std::vector<Multiaddr>& candidates) {
  HolePunch message;
  for (const auto& address : candidates) message.obs_addrs.push_back(address.to_vec());
  return encode_body(message);
}

Bytes sync_body() { return encode_body(HolePunch{HolePunch::Type::Sync, {}}); }

}  // namespace

// Io and Unsupported return before the violation is looked at, as that field has a meaning only
// with Protocol. The causes held in codec and io are not printed.
std::string HolePunchError::to_string() const {
  switch (kind) {
    case Kind::Io: return "Io";
    case Kind::Unsupported: return "Unsupported";
    case Kind::Protocol: break;
  }
  switch (violation) {
    case Violation::Codec: return "Protocol(Codec)";
    case Violation::NoAddresses: return "Protocol(NoAddresses)";
    case Violation::UnexpectedTypeConnect: return "Protocol(UnexpectedTypeConnect)";
    case Violation::UnexpectedTypeSync: return "Protocol(UnexpectedTypeSync)";
  }
  return "Protocol";
}

// Integer division loses half a second when the whole seconds are odd, and the 500 ms put it back.
// For 3.5 s, 3 / 2 gives 1 s, the rest gives 250 ms, and 500 ms more make 1.75 s. An odd
// nanosecond is rounded down.
Duration half_round_trip(Duration round_trip) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(round_trip);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(round_trip - seconds);
  auto half = std::chrono::nanoseconds(seconds / 2) + nanos / 2;
  if (seconds.count() % 2 == 1) half += std::chrono::milliseconds(500);
  return std::chrono::duration_cast<Duration>(half);
}

// A bad entry is logged and passed over, so it does not cost the others. The exchanges test for an
// empty list before this filter: three received addresses that are all relayed give a successful
// exchange with no addresses.
std::vector<Multiaddr> usable_addresses(const std::vector<Bytes>& received) {
  std::vector<Multiaddr> out;
  for (const auto& entry : received) {
    auto address = Multiaddr::from_bytes(entry);
    if (!address) {
      spdlog::debug("Unable to parse multiaddr: {}", address.error().to_string());
      continue;
    }
    if (relay::is_relayed_addr(*address)) {
      spdlog::debug("Dropping relayed address address={}", address->to_string());
      continue;
    }
    out.push_back(std::move(*address));
  }
  return out;
}

// The CONNECT body is encoded here, before the future is first polled, so the candidates need not
// outlive the call. The timers are captured by value because later polls need the clock and the
// sleep.
BoxFuture<HolePunchResult> outbound_exchange(StreamBox stream, const std::vector<Multiaddr>& candidates,
                                             std::shared_ptr<TimerSource> timers) {
  enum class Step { SendConnect, ReadConnect, SendSync, Wait };
  struct State {
    // KeepOpen, because the same stream must still bring the answer and carry SYNC.
    State(StreamBox stream, Bytes connect) : framed(std::move(stream)), send(connect, SendStep::Then::KeepOpen) {}
    FramedStream framed;
    SendStep send;
    Step step = Step::SendConnect;
    Instant started{};
    Duration round_trip{};
    std::vector<Multiaddr> remote;
    std::unique_ptr<Sleep> wait;
  };
  auto state = std::make_shared<State>(std::move(stream), connect_body(candidates));
  return make_future<HolePunchResult>([state, timers](Context& cx) -> Poll<HolePunchResult> {
    for (;;) {
      switch (state->step) {
        case Step::SendConnect: {
          auto sent = state->send.poll(cx, state->framed);
          if (sent.is_pending()) return pending;
          if (auto done = sent.take(); !done) return HolePunchResult(codec_failure(std::move(done.error())));
          // The clock starts once the send step has finished, so a slow write does not count into
          // the round trip.
          state->started = timers->now();
          state->step = Step::ReadConnect;
          break;
        }
        case Step::ReadConnect: {
          auto read = poll_read(cx, state->framed);
          if (read.is_pending()) return pending;
          auto answer = read.take();
          if (!answer) return HolePunchResult(tl::unexpected(std::move(answer.error())));
          // Taken before the answer's addresses are parsed, so that this work stays out of the
          // measured time.
          state->round_trip = timers->now() - state->started;
          // The type is judged before the addresses: an answering SYNC without any fails as
          // UnexpectedTypeSync, not as NoAddresses.
          if (answer->type != HolePunch::Type::Connect) return HolePunchResult(violation(Violation::UnexpectedTypeSync));
          if (answer->obs_addrs.empty()) return HolePunchResult(violation(Violation::NoAddresses));
          state->remote = usable_addresses(answer->obs_addrs);
          // SendSync polls the same field as SendConnect, so the finished step must be replaced
          // before the state moves on.
          state->send = SendStep(sync_body(), SendStep::Then::KeepOpen);
          state->step = Step::SendSync;
          break;
        }
        case Step::SendSync: {
          auto sent = state->send.poll(cx, state->framed);
          if (sent.is_pending()) return pending;
          if (auto done = sent.take(); !done) return HolePunchResult(codec_failure(std::move(done.error())));
          // The sleep begins only after SYNC has been sent. A round trip of 120 ms gives a wait of
          // 60 ms, roughly the time SYNC needs to reach the remote.
          state->wait = timers->sleep(half_round_trip(state->round_trip));
          state->step = Step::Wait;
          break;
        }
        case Step::Wait:
          if (state->wait->poll(cx).is_pending()) return pending;
          return HolePunchResult(std::move(state->remote));
      }
    }
  });
}

// Needs no timers, since this side measures nothing and is released by the arrival of SYNC. Its
// reply is encoded up front and does not depend on what the remote sends.
BoxFuture<HolePunchResult> inbound_exchange(StreamBox stream, const std::vector<Multiaddr>& candidates) {
  enum class Step { ReadConnect, SendConnect, ReadSync };
  struct State {
    State(StreamBox stream, Bytes connect) : framed(std::move(stream)), send(connect, SendStep::Then::KeepOpen) {}
    FramedStream framed;
    SendStep send;
    Step step = Step::ReadConnect;
    std::vector<Multiaddr> remote;
  };
  auto state = std::make_shared<State>(std::move(stream), connect_body(candidates));
  return make_future<HolePunchResult>([state](Context& cx) -> Poll<HolePunchResult> {
    for (;;) {
      switch (state->step) {
        case Step::ReadConnect: {
          auto read = poll_read(cx, state->framed);
          if (read.is_pending()) return pending;
          auto request = read.take();
          if (!request) return HolePunchResult(tl::unexpected(std::move(request.error())));
          // Here the addresses are tested before the type, so a first message that is a SYNC
          // without addresses reports NoAddresses; one with addresses reports UnexpectedTypeSync.
          if (request->obs_addrs.empty()) return HolePunchResult(violation(Violation::NoAddresses));
          state->remote = usable_addresses(request->obs_addrs);
          if (request->type != HolePunch::Type::Connect) return HolePunchResult(violation(Violation::UnexpectedTypeSync));
          state->step = Step::SendConnect;
          break;
        }
        case Step::SendConnect: {
          auto sent = state->send.poll(cx, state->framed);
          if (sent.is_pending()) return pending;
          if (auto done = sent.take(); !done) return HolePunchResult(codec_failure(std::move(done.error())));
          state->step = Step::ReadSync;
          break;
        }
        case Step::ReadSync: {
          auto read = poll_read(cx, state->framed);
          if (read.is_pending()) return pending;
          auto sync = read.take();
          if (!sync) return HolePunchResult(tl::unexpected(std::move(sync.error())));
          // A second CONNECT fails the exchange, and the addresses from the first are dropped with
          // it. Addresses inside a SYNC are ignored.
          if (sync->type != HolePunch::Type::Sync) return HolePunchResult(violation(Violation::UnexpectedTypeConnect));
          return HolePunchResult(std::move(state->remote));
        }
      }
    }
  });
}

}  // namespace corvetail::p2p::dcutr
