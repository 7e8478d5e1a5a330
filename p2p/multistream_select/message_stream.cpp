#include "p2p/multistream_select/message_stream.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::p2p {

namespace {
Poll<tl::expected<void, ProtocolError>> wrap_io(PollIo<void> done) {
  if (done.is_pending()) return pending;
  if (!done->has_value()) return tl::unexpected(ProtocolError::io(done->error()));
  return tl::expected<void, ProtocolError>{};
}
}  // namespace

Poll<MessageResult> poll_next_message(LengthDelimited& framed, Context& cx) {
  auto frame = framed.poll_next(cx);
  if (frame.is_pending()) return pending;
  if (!frame->has_value()) return tl::unexpected(ProtocolError::io(frame->error()));
  if (!frame->value().has_value()) return MessageResult(std::nullopt);
  auto message = MultistreamMessage::decode(*frame->value());
  if (!message) return tl::unexpected(message.error());
  if (spdlog::should_log(spdlog::level::trace)) spdlog::trace("Received message message={}", message->debug());
  return MessageResult(std::move(*message));
}

Poll<MessageResult> MessageReader::poll_next(Context& cx) { return poll_next_message(framed_, cx); }

Poll<MessageResult> MessageStream::poll_next(Context& cx) { return poll_next_message(framed_, cx); }

Poll<tl::expected<void, ProtocolError>> MessageStream::poll_ready(Context& cx) {
  return wrap_io(framed_.poll_ready(cx));
}

tl::expected<void, ProtocolError> MessageStream::start_send(const MultistreamMessage& message) {
  Bytes payload;
  message.encode(payload);
  auto queued = framed_.start_send(payload);
  if (!queued) return tl::unexpected(ProtocolError::io(queued.error()));
  return {};
}

Poll<tl::expected<void, ProtocolError>> MessageStream::poll_flush(Context& cx) {
  return wrap_io(framed_.poll_flush(cx));
}

Poll<tl::expected<void, ProtocolError>> MessageStream::poll_close(Context& cx) {
  return wrap_io(framed_.poll_close(cx));
}

}  // namespace corvetail::p2p
