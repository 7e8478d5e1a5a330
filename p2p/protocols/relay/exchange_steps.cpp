#include "p2p/protocols/relay/exchange_steps.hpp"

namespace corvetail::p2p::relay {
namespace {

template <class Message, class Decode>
Poll<ReadOutcome<Message>> poll_read(Context& cx, FramedStream& framed, Decode decode) {
  auto next = framed.poll_next(cx);
  if (next.is_pending()) return pending;
  auto item = next.take();
  if (std::holds_alternative<EndOfStream>(item)) return ReadOutcome<Message>(std::nullopt);
  if (auto* error = std::get_if<CodecError>(&item)) return ReadOutcome<Message>(tl::unexpected(std::move(*error)));
  auto decoded = decode(ByteView(std::get<FrameBody>(item).body));
  if (!decoded) {
    return ReadOutcome<Message>(tl::unexpected(CodecError{IoError(IoErrorKind::InvalidData, decoded.error().text())}));
  }
  return ReadOutcome<Message>(std::move(*decoded));
}

}  // namespace

Poll<SendResult> SendStep::poll(Context& cx, FramedStream& framed) {
  if (!queued_) {
    framed.start_send(body_);
    queued_ = true;
  }
  return then_ == Then::Close ? framed.poll_close(cx) : framed.poll_flush(cx);
}

Poll<ReadOutcome<HopMessage>> poll_read_hop(Context& cx, FramedStream& framed) {
  return poll_read<HopMessage>(cx, framed, decode_hop_body);
}

Poll<ReadOutcome<StopMessage>> poll_read_stop(Context& cx, FramedStream& framed) {
  return poll_read<StopMessage>(cx, framed, decode_stop_body);
}

}  // namespace corvetail::p2p::relay
