#include "p2p/protocols/relay/client_exchanges.hpp"

#include <chrono>

#include "p2p/protocols/relay/exchange_steps.hpp"

namespace corvetail::p2p::relay {
namespace {

HopProtocolViolation codec_violation(CodecError error) {
  return HopProtocolViolation{HopProtocolViolation::Kind::Codec, std::move(error)};
}

StopStreamError stop_codec_error(CodecError error) {
  return StopStreamError{StopStreamError::Kind::Protocol,
                         StopProtocolViolation{StopProtocolViolation::Kind::Codec, std::move(error)}, std::nullopt};
}

// Send one HOP request, then read the relay's one answer; `finish` turns the answer (or how
// the read failed) into the exchange's result.
template <class Result, class Finish>
BoxFuture<Result> hop_exchange(StreamBox hop, const HopMessage& request, SendStep::Then then, Finish finish) {
  struct State {
    FramedStream framed;
    SendStep send;
    bool sent = false;
  };
  auto state = std::make_shared<State>(State{FramedStream(std::move(hop)), SendStep(encode_body(request), then)});
  return make_future<Result>([state, finish = std::move(finish)](Context& cx) mutable -> Poll<Result> {
    if (!state->sent) {
      auto sending = state->send.poll(cx, state->framed);
      if (sending.is_pending()) return pending;
      if (auto sent = sending.take(); !sent) return finish(tl::unexpected(std::move(sent.error())), state->framed);
      state->sent = true;
    }
    auto reading = poll_read_hop(cx, state->framed);
    if (reading.is_pending()) return pending;
    return finish(reading.take(), state->framed);
  });
}

}  // namespace

std::uint64_t system_unix_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

BoxFuture<tl::expected<ReservationTerms, ReserveError>> reserve(StreamBox hop, UnixClock clock) {
  using Result = tl::expected<ReservationTerms, ReserveError>;
  return hop_exchange<Result>(
      std::move(hop), reserve_request(), SendStep::Then::Close,
      [clock = std::move(clock)](ReadOutcome<HopMessage> read, FramedStream&) -> Result {
        if (!read) return tl::unexpected(ReserveError{ReserveError::Kind::Protocol, {}, codec_violation(read.error())});
        if (!*read) return tl::unexpected(ReserveError{ReserveError::Kind::Io, IoError(IoErrorKind::UnexpectedEof), {}});
        return read_reserve_answer(**read, clock());
      });
}

BoxFuture<tl::expected<OutboundCircuit, ConnectError>> connect(StreamBox hop, PeerId destination) {
  using Result = tl::expected<OutboundCircuit, ConnectError>;
  return hop_exchange<Result>(
      std::move(hop), connect_request(destination), SendStep::Then::KeepOpen,
      [](ReadOutcome<HopMessage> read, FramedStream& framed) -> Result {
        if (!read) return tl::unexpected(ConnectError{ConnectError::Kind::Protocol, {}, codec_violation(read.error())});
        if (!*read) return tl::unexpected(ConnectError{ConnectError::Kind::Io, IoError(IoErrorKind::UnexpectedEof), {}});
        auto limit = read_connect_answer(**read);
        if (!limit) return tl::unexpected(std::move(limit.error()));
        auto parts = std::move(framed).into_parts();
        return OutboundCircuit{std::move(parts.stream), std::move(parts.read_ahead), std::move(*limit)};
      });
}

BoxFuture<tl::expected<InboundCircuit, StopStreamError>> read_stop_request(StreamBox stop) {
  using Result = tl::expected<InboundCircuit, StopStreamError>;
  auto framed = std::make_unique<FramedStream>(std::move(stop));
  return make_future<Result>([framed = std::move(framed)](Context& cx) mutable -> Poll<Result> {
    auto reading = poll_read_stop(cx, *framed);
    if (reading.is_pending()) return pending;
    auto read = reading.take();
    if (!read) return Result(tl::unexpected(stop_codec_error(std::move(read.error()))));
    if (!*read) {
      return Result(tl::unexpected(StopStreamError{StopStreamError::Kind::Io, {}, IoError(IoErrorKind::UnexpectedEof)}));
    }
    auto request = relay::read_stop_request(**read);
    if (!request) return Result(tl::unexpected(StopStreamError{StopStreamError::Kind::Protocol, request.error(), {}}));
    return Result(InboundCircuit{std::move(framed), request->src_peer_id, request->limit});
  });
}

BoxFuture<tl::expected<FramedStream::Parts, StopStreamError>> accept(InboundCircuit circuit) {
  using Result = tl::expected<FramedStream::Parts, StopStreamError>;
  return make_future<Result>([framed = std::move(circuit.framed),
                              send = SendStep(encode_body(stop_status(Status::Ok)), SendStep::Then::KeepOpen)](
                                 Context& cx) mutable -> Poll<Result> {
    auto sending = send.poll(cx, *framed);
    if (sending.is_pending()) return pending;
    if (auto sent = sending.take(); !sent) return Result(tl::unexpected(stop_codec_error(std::move(sent.error()))));
    return Result(std::move(*framed).into_parts());
  });
}

BoxFuture<tl::expected<void, StopStreamError>> deny(InboundCircuit circuit, Status status) {
  using Result = tl::expected<void, StopStreamError>;
  return make_future<Result>([framed = std::move(circuit.framed),
                              send = SendStep(encode_body(stop_status(status)), SendStep::Then::KeepOpen)](
                                 Context& cx) mutable -> Poll<Result> {
    auto sending = send.poll(cx, *framed);
    if (sending.is_pending()) return pending;
    if (auto sent = sending.take(); !sent) return Result(tl::unexpected(stop_codec_error(std::move(sent.error()))));
    return Result();
  });
}

}  // namespace corvetail::p2p::relay
