#include "p2p/protocols/relay/server_exchanges.hpp"

#include "p2p/protocols/relay/exchange_steps.hpp"

namespace corvetail::p2p::relay {
namespace {

StopConnectError stop_connect_codec_error(CodecError error) {
  return StopConnectError{StopConnectError::Kind::Protocol, std::nullopt,
                          StopAnswerViolation{StopAnswerViolation::Kind::Codec, std::move(error)}};
}

}  // namespace

BoxFuture<tl::expected<InboundHopRequest, HopRequestError>> read_hop_request(StreamBox hop) {
  using Result = tl::expected<InboundHopRequest, HopRequestError>;
  auto framed = std::make_unique<FramedStream>(std::move(hop));
  return make_future<Result>([framed = std::move(framed)](Context& cx) mutable -> Poll<Result> {
    auto reading = poll_read_hop(cx, *framed);
    if (reading.is_pending()) return pending;
    auto read = reading.take();
    if (!read) return Result(tl::unexpected(HopRequestError{HopRequestError::Kind::Codec, std::move(read.error())}));
    if (!*read) return Result(tl::unexpected(HopRequestError{HopRequestError::Kind::StreamClosed, {}}));
    auto request = relay::read_hop_request(**read);
    if (!request) return Result(tl::unexpected(std::move(request.error())));
    return Result(InboundHopRequest{std::move(*request), std::move(framed)});
  });
}

BoxFuture<tl::expected<void, CodecError>> answer_and_close(std::unique_ptr<FramedStream> framed, HopMessage answer) {
  using Result = tl::expected<void, CodecError>;
  return make_future<Result>([framed = std::move(framed), send = SendStep(encode_body(answer), SendStep::Then::Close)](
                                 Context& cx) mutable -> Poll<Result> { return send.poll(cx, *framed); });
}

BoxFuture<tl::expected<FramedStream::Parts, CodecError>> accept_circuit(std::unique_ptr<FramedStream> framed,
                                                                       const Limit& limit) {
  using Result = tl::expected<FramedStream::Parts, CodecError>;
  return make_future<Result>(
      [framed = std::move(framed), send = SendStep(encode_body(circuit_accept(limit)), SendStep::Then::KeepOpen)](
          Context& cx) mutable -> Poll<Result> {
        auto sending = send.poll(cx, *framed);
        if (sending.is_pending()) return pending;
        if (auto sent = sending.take(); !sent) return Result(tl::unexpected(std::move(sent.error())));
        return Result(std::move(*framed).into_parts());
      });
}

BoxFuture<tl::expected<FramedStream::Parts, StopConnectError>> stop_exchange(StreamBox stop, const PeerId& source,
                                                                            const Limit& limit) {
  using Result = tl::expected<FramedStream::Parts, StopConnectError>;
  return make_future<Result>([framed = std::make_unique<FramedStream>(std::move(stop)),
                              send = SendStep(encode_body(stop_connect(source, limit)), SendStep::Then::KeepOpen),
                              sent = false](Context& cx) mutable -> Poll<Result> {
    if (!sent) {
      auto sending = send.poll(cx, *framed);
      if (sending.is_pending()) return pending;
      if (auto done = sending.take(); !done) return Result(tl::unexpected(stop_connect_codec_error(std::move(done.error()))));
      sent = true;
    }
    auto reading = poll_read_stop(cx, *framed);
    if (reading.is_pending()) return pending;
    auto read = reading.take();
    if (!read) return Result(tl::unexpected(stop_connect_codec_error(std::move(read.error()))));
    if (!*read) {
      return Result(tl::unexpected(StopConnectError{StopConnectError::Kind::Io, IoError(IoErrorKind::UnexpectedEof), {}}));
    }
    if (auto answered = read_stop_answer(**read); !answered) return Result(tl::unexpected(std::move(answered.error())));
    return Result(std::move(*framed).into_parts());
  });
}

}  // namespace corvetail::p2p::relay
